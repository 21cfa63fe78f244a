// The bash completion built from the command and option tables, driven the
// way bash drives it (COMP_WORDS, COMP_CWORD, then the function), checked
// against the tables the commands themselves parse with.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_options.h"
#include "commands.h"
#include "sim.h"
#include "support/run.h"

namespace {

struct Case {
    std::string words; // the command line so far, as bash words; the last is being completed
    std::string id;
    std::string fn = "_kestrel"; // the completion function of the program
};

// Runs every case in one bash: sources the script, completes, prints
// "ID<TAB>REPLY..." per case.
std::map<std::string, std::set<std::string>> complete(const std::vector<Case> &cases)
{
    std::string script = ". \"$1\" || exit 99\n";
    for (const Case &c : cases)
        script += "COMP_WORDS=(" + c.words + "); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); " + c.fn + "; "
                  "printf '%s\\t%s\\n' '" + c.id + "' \"${COMPREPLY[*]}\"\n";
    RunResult r = run_program({"bash", "--norc", "--noprofile", "-c", script, "sh", KESTREL_COMPLETION_SCRIPT});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::map<std::string, std::set<std::string>> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        size_t tab = line.find('\t');
        std::istringstream words(line.substr(tab + 1));
        std::set<std::string> &s = out[line.substr(0, tab)];
        for (std::string w; words >> w;)
            s.insert(w);
    }
    return out;
}

TEST(Completion, FirstWordIsACommand)
{
    std::set<std::string> want = {"-h", "-v"};
    for (int i = 0; i < mHandlerCount; i++)
        want.insert(mHandlers[i].name);
    auto got = complete({{"kestrel ''", "all"}, {"kestrel fr", "fr"}, {"kestrel nosuch", "none"}});
    EXPECT_EQ(got["all"], want);
    EXPECT_EQ(got["fr"], std::set<std::string>{"frequency"});
    EXPECT_TRUE(got["none"].empty());
}

// Every option of every command completes from a prefix of itself (its name
// less the last letter), and the word after it is a value where the option
// takes one and an option again where it does not.
TEST(Completion, EveryOptionOfEveryCommand)
{
    std::vector<Case> cases;
    std::vector<std::string> expect_option, expect_value, no_table;
    for (int i = 0; i < mHandlerCount; i++) {
        const std::string cmd = mHandlers[i].name;
        if (!cmd_options(cmd.c_str()) || !cmd_short_options(cmd.c_str())) {
            no_table.push_back(cmd);
            continue;
        }
        for (const cmd_word &w : cmd_words(cmd.c_str())) {
            std::string id = cmd + " " + w.word;
            cases.push_back({"kestrel " + cmd + " '" + w.word.substr(0, w.word.size() - 1) + "'", id});
            cases.push_back({"kestrel " + cmd + " " + w.word + " -", id + " next"});
            (w.has_arg == required_argument ? expect_value : expect_option).push_back(id);
        }
    }
    // A command whose getopt table is not exported would complete no option.
    EXPECT_EQ(no_table, std::vector<std::string>{}) << "commands without an exported option table";
    // Short options that have no long form complete too (getopt takes them
    // from the short string alone).
    for (const char *id : {"frequency -D", "tool -i", "thermo -v", "errlog -V", "monitor -h", "voltage -h"})
        EXPECT_TRUE(std::find_if(cases.begin(), cases.end(), [&](const Case &c) { return c.id == id; }) != cases.end())
            << id << " is not among the words of its command";
    ASSERT_FALSE(cases.empty());
    auto got = complete(cases);
    for (const Case &c : cases) {
        if (c.id.ends_with(" next"))
            continue;
        std::string word = c.id.substr(c.id.find(' ') + 1);
        EXPECT_TRUE(got[c.id].count(word)) << c.words << " does not offer " << word;
    }
    // After an option with a value, "-" is the start of that value (a
    // negative number): nothing is offered, bash falls back to file names.
    for (const std::string &id : expect_value)
        EXPECT_TRUE(got[id + " next"].empty()) << "kestrel " << id << " - offered options";
    for (const std::string &id : expect_option)
        EXPECT_FALSE(got[id + " next"].empty()) << "kestrel " << id << " - offered nothing";
}

// One command's options never leak into another's.
TEST(Completion, OptionsAreTheCommandsOwn)
{
    auto got = complete({{"kestrel smn --", "smn"}, {"kestrel fan --tt-", "fan"}});
    std::set<std::string> smn;
    for (const cmd_word &w : cmd_words("smn"))
        if (w.word.starts_with("--"))
            smn.insert(w.word);
    EXPECT_EQ(got["smn"], smn);
    ASSERT_FALSE(got["fan"].empty());
    for (const std::string &w : got["fan"])
        EXPECT_TRUE(w.starts_with("--tt-")) << w;
}

// The emulator: its subcommands, every start/run option (from its help) and
// the word after it, every control command after "ctl DIR", and the
// program after "--" (kestrel's own words completed as kestrel's).
TEST(Completion, Emulator)
{
    std::vector<Case> cases = {
        {"kestrel-sim ''", "sub", "_kestrel_sim"},
        {"kestrel-sim ctl /tmp/r ''", "controls", "_kestrel_sim"},
        {"kestrel-sim ctl /tmp/r smn ''", "after control", "_kestrel_sim"},
        {"kestrel-sim run --devices 2 -- kestrel sm", "kestrel command", "_kestrel_sim"},
        {"kestrel-sim run -- /usr/sbin/kestrel frequency --cl", "kestrel option", "_kestrel_sim"},
        {"kestrel-sim run -- sh -", "other program", "_kestrel_sim"},
    };
    std::vector<std::pair<std::string, bool>> options; // name, takes a value
    std::istringstream help(sim::options_help);
    for (std::string line; std::getline(help, line);) {
        if (!line.starts_with("  --"))
            continue;
        size_t sp = line.find(' ', 2);
        std::string name = line.substr(2, sp - 2);
        options.push_back({name, line[sp + 1] != ' '});
        for (const char *sub : {"run", "start"}) {
            std::string id = std::string(sub) + " " + name;
            cases.push_back({"kestrel-sim " + std::string(sub) + " '" + name.substr(0, name.size() - 1) + "'", id,
                             "_kestrel_sim"});
            cases.push_back({"kestrel-sim " + std::string(sub) + " " + name + " -", id + " next", "_kestrel_sim"});
        }
    }
    ASSERT_FALSE(options.empty());
    auto got = complete(cases);
    EXPECT_EQ(got["sub"], (std::set<std::string>{"run", "start", "ctl", "-h", "--help"}));
    std::set<std::string> controls;
    for (const sim::ControlInfo &c : sim::control_registry())
        controls.insert(c.word);
    EXPECT_EQ(got["controls"], controls);
    EXPECT_TRUE(got["after control"].empty());
    EXPECT_EQ(got["kestrel command"], std::set<std::string>{"smn"});
    EXPECT_EQ(got["kestrel option"], std::set<std::string>{"--clock"});
    EXPECT_TRUE(got["other program"].empty());
    for (const auto &[name, value] : options)
        for (const char *sub : {"run", "start"}) {
            std::string id = std::string(sub) + " " + name;
            EXPECT_TRUE(got[id].count(name)) << "kestrel-sim " << id << " does not complete";
            EXPECT_EQ(got[id + " next"].empty(), value) << "the word after kestrel-sim " << id;
        }
}

} // namespace
