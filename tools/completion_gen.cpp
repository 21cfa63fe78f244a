// Writes kestrel's bash completion from the tool's own tables: the command
// names from the command table (src/kestrel.cpp) and each command's options
// from the getopt_long table the command itself parses with
// (cmd_option_tables). It runs at build time, so an option added to a
// command completes without a second list to keep.
//
//   completion_gen bash   the completion script, on standard output
//   completion_gen list   one "COMMAND OPTION none|required|optional" line
//                         per option, for checks of other documents
//
// A short option is the option's getopt value when that value is a letter or
// digit; a long option whose value is an internal code has no short form.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmd_options.h"
#include "commands.h"

namespace {

struct Opt {
    std::string word; // "--device" or "-d"
    int has_arg;      // no_argument, required_argument, optional_argument
};

// The words a command takes, long options first, each short option once.
std::vector<Opt> options_of(const char *command)
{
    std::vector<Opt> out;
    const struct option *t = cmd_options(command);
    if (!t)
        return out;
    for (const struct option *o = t; o->name; o++)
        out.push_back({std::string("--") + o->name, o->has_arg});
    for (const struct option *o = t; o->name; o++) {
        if (o->flag || o->val <= 0 || o->val > 127 || !isalnum(o->val))
            continue;
        std::string w = std::string("-") + static_cast<char>(o->val);
        bool seen = false;
        for (const Opt &e : out)
            seen = seen || e.word == w;
        if (!seen)
            out.push_back({w, o->has_arg});
    }
    return out;
}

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

int write_list()
{
    for (int i = 0; i < mHandlerCount; i++)
        for (const Opt &o : options_of(mHandlers[i].name))
            printf("%s %s %s\n", mHandlers[i].name, o.word.c_str(), arg_name(o.has_arg));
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
    printf("# bash completion for kestrel(8). Generated at build time from the tool's\n"
           "# command table and the commands' own option tables; do not edit.\n"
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
        for (const Opt &o : options_of(mHandlers[i].name)) {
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
    return 0;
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
