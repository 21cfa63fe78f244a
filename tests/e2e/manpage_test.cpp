// The man pages kestrel(8) and kestrel-plot(1): they render without a
// warning, and they document what the programs really take: every command
// of the command table with every option of its getopt table and short
// option string, every control command of the emulator, and every option
// the plotter's own parser lists.
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cmd_options.h"
#include "commands.h"
#include "sim.h"
#include "support/run.h"

namespace {

std::string page(const char *path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string page()
{
    return page(KESTREL_MAN_PAGE);
}

TEST(ManPage, RendersWithoutWarnings)
{
    // The tool's and emulator's page, and the plotter's; each with a word
    // its rendering must show.
    for (auto [path, shown] : {std::pair{KESTREL_MAN_PAGE, "kestrel-sim"}, std::pair{KESTREL_PLOT_MAN_PAGE, "gnuplot"}}) {
        SCOPED_TRACE(path);
        // groff with every warning, then man-db's own pipeline as a reader gets it.
        RunResult g = run_program({"groff", "-ww", "-b", "-z", "-t", "-man", path});
        EXPECT_EQ(g.status, 0);
        EXPECT_EQ(g.err, "");
        RunResult m = run_program({"man", "--warnings", "-l", path}, {{"MANWIDTH", "80"}, {"MAN_KEEP_FORMATTING", ""}});
        EXPECT_EQ(m.status, 0);
        EXPECT_EQ(m.err, "");
        EXPECT_NE(m.out.find(shown), std::string::npos);
    }
}

// The text of subsection ".SS NAME" up to the next section heading, or "".
std::string subsection(const std::string &text, const std::string &name)
{
    size_t at = text.find("\n.SS " + name + "\n");
    if (at == std::string::npos)
        return "";
    at += 5 + name.size();
    size_t end = text.find("\n.S", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// roff writes a hyphen of an option as "\-".
std::string roff_option(const std::string &word)
{
    std::string r;
    for (char c : word)
        r += c == '-' ? std::string("\\-") : std::string(1, c);
    return r;
}

// Whether word (roff form) occurs as a whole option, not as the start of a
// longer one ("\-\-mode" inside "\-\-mode_x", "\-c" inside "\-\-clock").
bool mentions(const std::string &text, const std::string &word)
{
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        char next = at + word.size() < text.size() ? text[at + word.size()] : ' ';
        bool longer = isalnum(static_cast<unsigned char>(next)) || next == '_' ||
                      text.compare(at + word.size(), 2, "\\-") == 0;
        bool inside = at >= 2 && text.compare(at - 2, 2, "\\-") == 0;
        if (!longer && !inside)
            return true;
    }
    return false;
}

TEST(ManPage, EveryCommandWithItsOptions)
{
    const std::string text = page();
    for (int i = 0; i < mHandlerCount; i++) {
        const std::string cmd = mHandlers[i].name;
        std::string sect = subsection(text, cmd);
        ASSERT_FALSE(sect.empty()) << "no .SS " << cmd;
        for (const cmd_word &w : cmd_words(cmd.c_str()))
            EXPECT_TRUE(mentions(sect, roff_option(w.word))) << cmd << " " << w.word << " is not in its subsection";
    }
}

TEST(ManPage, EveryEmulatorOptionAndControlCommand)
{
    const std::string text = page();
    size_t emu = text.find("\n.SH EMULATOR\n");
    ASSERT_NE(emu, std::string::npos);
    // The options of start and run, as their help lists them ("  --name ...").
    std::istringstream help(sim::options_help);
    int options = 0;
    for (std::string line; std::getline(help, line);) {
        if (!line.starts_with("  --"))
            continue;
        std::string name = line.substr(2, line.find(' ', 2) - 2);
        options++;
        EXPECT_TRUE(mentions(text.substr(emu), roff_option(name))) << "kestrel-sim " << name << " is not documented";
    }
    EXPECT_GT(options, 0);
    size_t at = text.find("\n.SS Control commands\n");
    ASSERT_NE(at, std::string::npos);
    const std::string controls = text.substr(at);
    for (const sim::ControlInfo &c : sim::control_registry())
        EXPECT_NE(controls.find("\n.TP\n\\fB" + roff_option(c.word) + "\\fR"), std::string::npos)
            << "control command " << c.word << " is not documented";
}

TEST(ManPage, PlotPageHasEveryOptionOfThePlotter)
{
    // The options as the script's own parser lists them ("  -o OUTPUT, --output OUTPUT").
    RunResult help = run_program({"python3", KESTREL_PLOT, "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    size_t from = help.out.find("\noptions:\n");
    ASSERT_NE(from, std::string::npos) << help.out;
    const std::string text = page(KESTREL_PLOT_MAN_PAGE);
    size_t at = text.find("\n.SH OPTIONS\n");
    ASSERT_NE(at, std::string::npos);
    const std::string options = text.substr(at, text.find("\n.SH ", at + 1) - at);
    std::istringstream lines(help.out.substr(from));
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            if (w.back() == ',')
                w.pop_back();
            if (w.size() < 2 || w[0] != '-' || !isalpha(static_cast<unsigned char>(w.back())))
                continue;
            n++;
            EXPECT_TRUE(mentions(options, roff_option(w))) << "kestrel-plot " << w << " is not in OPTIONS";
        }
    }
    EXPECT_GE(n, 4) << help.out; // -h, --help, -o, --output
}

} // namespace
