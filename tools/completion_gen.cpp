// Writes the bash completion of kestrel and kestrel-sim from the programs'
// own tables: the command names from the command table (src/kestrel.cpp),
// each command's options from the getopt_long table and short option string
// the command itself parses with (cmd_option_tables), the emulator's
// start/run options from its help text (one "  --name [ARG]  what it does" line each) and its
// control commands from their registry. It runs at build time, so an option
// or control command added completes without a second list to keep.
//
//   completion_gen bash   the completion script, on standard output
//   completion_gen list   one "COMMAND OPTION none|required|optional" line
//                         per option, for checks of other documents
//
// The short options are those of the command's short option string, with
// or without a long form.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmd_options.h"
#include "commands.h"
#include "sim.h"

namespace {

using Opt = cmd_word; // "--device" or "-d", and whether it takes a value

const char *arg_name(int has_arg)
{
    return has_arg == required_argument ? "required" : has_arg == optional_argument ? "optional" : "none";
}

// Command names go into a case pattern and option words into a quoted
// string: refuse anything but the characters getopt names are made of, so a
// strange table entry fails the build instead of writing a broken script.
bool plain_word(const std::string &w)
{
    for (char c : w)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    return !w.empty();
}

// The emulator's start/run options from its help: "  --name ARG   text"
// takes a value, "  --name   text" does not (the syntax is followed by two
// or more spaces).
std::vector<Opt> sim_options()
{
    std::vector<Opt> out;
    for (const char *line = sim::options_help; *line;) {
        const char *end = strchr(line, '\n');
        std::string l(line, end ? end - line : strlen(line));
        line = end ? end + 1 : line + l.size();
        if (l.compare(0, 4, "  --") != 0)
            continue;
        size_t sp = l.find(' ', 2);
        std::string name = l.substr(2, sp - 2);
        bool arg = sp != std::string::npos && sp + 1 < l.size() && l[sp + 1] != ' ';
        out.push_back({name, arg ? required_argument : no_argument});
    }
    return out;
}

int write_list()
{
    for (int i = 0; i < mHandlerCount; i++)
        for (const Opt &o : cmd_words(mHandlers[i].name))
            printf("%s %s %s\n", mHandlers[i].name, o.word.c_str(), arg_name(o.has_arg));
    for (const Opt &o : sim_options())
        printf("kestrel-sim %s %s\n", o.word.c_str(), arg_name(o.has_arg));
    for (const sim::ControlInfo &c : sim::control_registry())
        printf("kestrel-sim-ctl %s none\n", c.word);
    return 0;
}

int write_sim_bash()
{
    std::string opts, args, controls;
    for (const Opt &o : sim_options()) {
        if (!plain_word(o.word.substr(2))) {
            fprintf(stderr, "completion_gen: emulator option \"%s\" is not a plain word\n", o.word.c_str());
            return 1;
        }
        opts += (opts.empty() ? "" : " ") + o.word;
        if (o.has_arg == required_argument)
            args += " " + o.word;
    }
    for (const sim::ControlInfo &c : sim::control_registry()) {
        if (!plain_word(c.word)) {
            fprintf(stderr, "completion_gen: control command \"%s\" is not a plain word\n", c.word);
            return 1;
        }
        controls += (controls.empty() ? "" : " ") + std::string(c.word);
    }
    printf("\n"
           "_kestrel_sim()\n"
           "{\n"
           "    local cur prev i\n"
           "    COMPREPLY=()\n"
           "    cur=${COMP_WORDS[COMP_CWORD]}\n"
           "    prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    if (( COMP_CWORD == 1 )); then\n"
           "        COMPREPLY=( $(compgen -W 'run start ctl -h --help' -- \"$cur\") )\n"
           "        return 0\n"
           "    fi\n"
           "    case ${COMP_WORDS[1]} in\n"
           "    ctl)\n"
           "        # ctl DIR COMMAND...: the root is a directory, then a control command.\n"
           "        if (( COMP_CWORD == 3 )); then\n"
           "            COMPREPLY=( $(compgen -W '%s' -- \"$cur\") )\n"
           "        fi\n"
           "        return 0\n"
           "        ;;\n"
           "    run|start)\n"
           "        ;;\n"
           "    *)\n"
           "        return 0\n"
           "        ;;\n"
           "    esac\n"
           "    # After \"--\" comes the program run: a command name, then its own\n"
           "    # words (kestrel's completed as kestrel's).\n"
           "    for (( i = 2; i < COMP_CWORD; i++ )); do\n"
           "        [[ ${COMP_WORDS[i]} == -- ]] || continue\n"
           "        if (( COMP_CWORD == i + 1 )); then\n"
           "            COMPREPLY=( $(compgen -c -- \"$cur\") )\n"
           "        elif [[ ${COMP_WORDS[i+1]##*/} == kestrel ]]; then\n"
           "            local -a COMP_WORDS=( \"${COMP_WORDS[@]:i+1}\" )\n"
           "            local COMP_CWORD=$(( COMP_CWORD - i - 1 ))\n"
           "            _kestrel\n"
           "        fi\n"
           "        return 0\n"
           "    done\n"
           "    if [[ '%s ' == *\" $prev \"* ]]; then\n"
           "        return 0\n"
           "    fi\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=( $(compgen -W '%s --' -- \"$cur\") )\n"
           "    fi\n"
           "    return 0\n"
           "}\n"
           "complete -o default -F _kestrel_sim kestrel-sim\n",
           controls.c_str(), args.c_str(), opts.c_str());
    return 0;
}

int write_bash()
{
    std::string commands;
    for (int i = 0; i < mHandlerCount; i++) {
        if (!plain_word(mHandlers[i].name)) {
            fprintf(stderr, "completion_gen: command name \"%s\" is not a plain word\n", mHandlers[i].name);
            return 1;
        }
        commands += (i ? " " : "") + std::string(mHandlers[i].name);
    }
    printf("# bash completion for kestrel(8) and kestrel-sim. Generated at build time\n"
           "# from the programs' command, option and control tables; do not edit.\n"
           "\n"
           "_kestrel()\n"
           "{\n"
           "    local cur prev cmd opts args\n"
           "    COMPREPLY=()\n"
           "    cur=${COMP_WORDS[COMP_CWORD]}\n"
           "    prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    if (( COMP_CWORD == 1 )); then\n"
           "        COMPREPLY=( $(compgen -W '%s -h -v' -- \"$cur\") )\n"
           "        return 0\n"
           "    fi\n"
           "    cmd=${COMP_WORDS[1]}\n"
           "    case $cmd in\n",
           commands.c_str());
    for (int i = 0; i < mHandlerCount; i++) {
        std::string opts, args;
        for (const Opt &o : cmd_words(mHandlers[i].name)) {
            if (!plain_word(o.word.substr(1))) {
                fprintf(stderr, "completion_gen: option \"%s\" of %s is not a plain word\n", o.word.c_str(),
                        mHandlers[i].name);
                return 1;
            }
            opts += (opts.empty() ? "" : " ") + o.word;
            // An optional argument is only ever attached (--print=N, -pN), so
            // the next word is not its value.
            if (o.has_arg == required_argument)
                args += " " + o.word;
        }
        printf("    %s)\n        opts='%s'\n        args='%s '\n        ;;\n", mHandlers[i].name, opts.c_str(),
               args.c_str());
    }
    printf("    *)\n"
           "        return 0\n"
           "        ;;\n"
           "    esac\n"
           "    # The word after an option that takes a value is that value: leave\n"
           "    # it to the default (file name) completion.\n"
           "    if (( COMP_CWORD > 2 )) && [[ $args == *\" $prev \"* ]]; then\n"
           "        return 0\n"
           "    fi\n"
           "    case $cur in\n"
           "    --*=*)\n"
           "        return 0\n"
           "        ;;\n"
           "    -*)\n"
           "        COMPREPLY=( $(compgen -W \"$opts\" -- \"$cur\") )\n"
           "        ;;\n"
           "    esac\n"
           "    return 0\n"
           "}\n"
           "complete -o default -F _kestrel kestrel\n");
    return write_sim_bash();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "bash") == 0)
        return write_bash();
    if (argc == 2 && strcmp(argv[1], "list") == 0)
        return write_list();
    fprintf(stderr, "usage: completion_gen bash|list\n");
    return 2;
}
