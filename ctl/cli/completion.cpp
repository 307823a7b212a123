#include "ctl/cli/completion.h"

#include "ctl/cli/commandline.h"

#include <map>
#include <set>

namespace {

// What to offer after an option that takes a value: the shell code that fills COMPREPLY.
QString value_completion(const OptionSyntax &option) {
    switch (option.offer) {
    case Offer::Devices:
        return QStringLiteral(R"(compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}")))");
    case Offer::Files:
        return QStringLiteral(R"(compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur")))");
    case Offer::BaudRates: {
        QStringList rates;
        for (const int rate : known_baud_rates())
            rates << QString::number(rate);
        return QStringLiteral(R"(COMPREPLY=($(compgen -W "%1" -- "$cur")))").arg(rates.join(QLatin1Char(' ')));
    }
    case Offer::Choices:
        return QStringLiteral(R"(COMPREPLY=($(compgen -W "%1" -- "$cur")))")
            .arg(option.argument.split(QLatin1Char('|')).join(QLatin1Char(' ')));
    case Offer::Nothing:
        break;
    }
    return QStringLiteral("COMPREPLY=()"); // a number, a name, a URI: nothing to offer
}

} // namespace

QString bash_completion_script() {
    const std::vector<CommandSyntax> commands = command_syntax();

    // Options that take a value, with what to offer for it; and every option of every command.
    std::map<QString, OptionSyntax> valued;
    for (const CommandSyntax &command : commands)
        for (const OptionSyntax &option : command.options)
            if (option.takes_value)
                valued.emplace(option.name, option); // the rows of one name offer alike (--station)

    // For every prefix of a command's words: the words that may follow and the options that
    // may already be given (those of every command it can still become).
    struct State {
        std::set<QString> next;
        std::set<QString> options;
        bool files = false;
    };
    std::map<QString, State> states;
    for (const CommandSyntax &command : commands) {
        for (int length = 0; length <= command.words.size(); ++length) {
            State &state = states[command.words.mid(0, length).join(QLatin1Char(' '))];
            if (length < command.words.size())
                state.next.insert(command.words[length]);
            for (const OptionSyntax &option : command.options)
                state.options.insert(option.name);
            if (length == command.words.size())
                state.files = command.takes_files;
        }
    }

    QString cases;
    for (const auto &[typed, state] : states) {
        const QStringList next(state.next.begin(), state.next.end());
        const QStringList options(state.options.begin(), state.options.end());
        // A command that takes files matches with any files typed after its words.
        const QString pattern =
            state.files ? QStringLiteral("\"%1\"|\"%1 \"*").arg(typed) : QStringLiteral("\"%1\"").arg(typed);
        cases += QStringLiteral("        %1) next=\"%2\" options=\"%3\" files=%4 ;;\n")
                     .arg(pattern, next.join(QLatin1Char(' ')), options.join(QLatin1Char(' ')),
                          state.files ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // Options whose values complete alike share one branch.
    std::map<QString, QStringList> by_completion;
    for (const auto &[name, option] : valued)
        by_completion[value_completion(option)] << name;
    QString value_cases;
    for (const auto &[code, options] : by_completion)
        value_cases += QStringLiteral("        %1)\n            %2\n            return 0 ;;\n")
                           .arg(options.join(QLatin1Char('|')), code);
    QStringList valued_list;
    for (const auto &[name, option] : valued)
        valued_list << name;

    return QStringLiteral(R"(# bash completion for sensorctl, made by `sensorctl --completion bash` from the tables its
# command line is parsed with.

_sensorctl() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
%1    esac

    # The command's words typed so far, without the options and their values.
    local i word skip=0 typed=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [ "$skip" = 1 ]; then
            skip=0
            continue
        fi
        case $word in
            %2) skip=1 ;;
            -*) ;;
            *) typed="${typed:+$typed }$word" ;;
        esac
    done

    local next= options= files=0
    case $typed in
%3        *) return 0 ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options %4" -- "$cur"))
    elif [ -n "$next" ]; then
        COMPREPLY=($(compgen -W "$next" -- "$cur"))
    elif [ "$files" = 1 ]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
    return 0
}
complete -F _sensorctl sensorctl
)")
        .arg(value_cases, valued_list.join(QLatin1Char('|')), cases, line_ending_options().join(QLatin1Char(' ')));
}
