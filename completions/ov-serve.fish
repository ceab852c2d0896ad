# fish completion for ov-serve: the commands, the `meet` sub-commands and their options, and
# meeting ids with their titles. The ids come from `ov-serve meet list --json`; when that command
# fails (meeting access is off, or the tool cannot be run) nothing is offered and nothing printed.

# Reads the pretty-printed output of `meet list --json` (one member per line) and prints one line
# per meeting, newest first: the id text to offer, the whole id and the title, separated by tabs.
# The id text is the first 8 characters, or the whole id when another listed meeting shares those
# 8. With mode "styles" it prints instead the lower-case saved summary styles of the meeting that
# `want` names ("latest" or an id prefix matching exactly one meeting). Kept free of jq.
function __ov_serve_parse --argument-names mode want
    awk -v "mode=$mode" -v "want=$want" '
        function unescape(s,    out, i, c) {
            out = ""
            for (i = 1; i <= length(s); i++) {
                c = substr(s, i, 1)
                if (c != "\\\\") { out = out c; continue }
                c = substr(s, ++i, 1)
                # The writer escapes quote, backslash and slash; every other escape is a control
                # character, which would break the line-based answer, so it becomes a space.
                if (c == "\"" || c == "\\\\" || c == "/") out = out c
                else { out = out " "; if (c == "u") i += 4 }
            }
            return out
        }
        function text(line) {
            sub(/^[ \t]*"/, "", line)
            sub(/",?[ \t\r]*$/, "", line)
            return unescape(line)
        }
        function member(line) {
            sub(/^[^:]*:[ \t]*/, "", line)
            return text(line)
        }
        /^[ \t]*"id"[ \t]*:/ { id[++count] = member($0); styles[count] = ""; next }
        /^[ \t]*"summaries"[ \t]*:[ \t]*\[[ \t\r]*$/ { inStyles = 1; next }
        inStyles && /^[ \t]*\]/ { inStyles = 0; next }
        inStyles {
            # The tool lowers the --style value, so a style holding capitals can never be chosen.
            style = text($0)
            if (style == tolower(style)) styles[count] = styles[count] style "\n"
            next
        }
        /^[ \t]*"title"[ \t]*:/ { title[count] = member($0) }
        END {
            if (mode == "styles") {
                pick = 0
                if (want == "latest") pick = count ? 1 : 0
                else {
                    matches = 0
                    for (i = 1; i <= count; i++)
                        if (index(id[i], toupper(want)) == 1) { matches++; pick = i }
                    if (matches != 1) pick = 0
                }
                if (pick) printf "%s", styles[pick]
                exit
            }
            for (i = 1; i <= count; i++) shared[substr(id[i], 1, 8)]++
            for (i = 1; i <= count; i++) {
                short = substr(id[i], 1, 8)
                print (shared[short] > 1 ? id[i] : short) "\t" id[i] "\t" title[i]
            }
        }'
end

# Runs `meet list --json` with the tool as typed and parses it; fails, silently, with the tool.
function __ov_serve_meetings --argument-names tool mode want
    set -l json (command $tool meet list --json 2>/dev/null </dev/null)
    or return 1
    printf '%s\n' $json | __ov_serve_parse $mode $want
end

# Prints the candidates for the word under the cursor, each with a tab and its description.
function __ov_serve_complete
    set -l before (commandline -opc)
    set -l cur (commandline -ct)
    set -l n (count $before)
    set -l tool $before[1]
    string match -q -- '~/*' $tool; and set tool $HOME/(string sub -s 3 -- $tool)

    if test $n -eq 1
        printf '%s\t%s\n' help 'print the usage' \
            meet 'read meetings: list, show, summary, search' \
            skill 'print the skill document for a coding agent' \
            status 'whether meeting access is on, and how many meetings there are'
        return
    end
    switch $before[2]
        case status
            test $n -eq 2; and printf '%s\t%s\n' --json 'print JSON'
            return
        case meet
        case '*'
            return
    end
    if test $n -eq 2
        printf '%s\t%s\n' list 'recent meetings, newest first' \
            show 'the transcript of a meeting' \
            summary 'saved summaries that still match the transcript' \
            search 'transcript lines that mention a text'
        return
    end

    set -l sub $before[3]
    set -l valued
    set -l flags
    switch $sub
        case list
            set valued --since --limit; set flags --json
        case show
            set valued --from --to; set flags --json
        case summary
            set valued --style
        case search
            set valued --since --limit
        case '*'
            return
    end

    # Walk the words after the sub-command as the tool's option parser does: a valued option takes
    # the next word whatever it is, "--" makes every later word text.
    set -l i 4
    set -l option
    set -l id
    set -l ended 0
    set -l positional 0
    set -l used
    while test $i -le $n
        set -l word $before[$i]
        if test "$word" = --
            set ended 1
            set positional (math $positional + $n - $i)
            if test -z "$id"; and test $i -lt $n
                set id $before[(math $i + 1)]
            end
            break
        else if contains -- $word $valued
            set -a used $word
            if test $i -eq $n
                set option $word
                break
            end
            set i (math $i + 2)
            continue
        else if contains -- $word $flags
            set -a used $word
        else
            test $positional -eq 0; and set id $word
            set positional (math $positional + 1)
        end
        set i (math $i + 1)
    end

    if test -n "$option"
        switch $option
            case --since
                printf '%s\t%s\n' 7d 'the last seven days' 24h 'the last day'
            case --style
                test -n "$id"; or set id latest
                __ov_serve_meetings $tool styles $id
        end
        return
    end

    set -l wants_id 0
    if contains -- $sub show summary; and test $positional -eq 0
        set wants_id 1
    end
    if test $ended -eq 0
        if string match -q -- '-*' $cur; or begin; test $wants_id -eq 0; and test $sub != search; end
            for word in $valued $flags
                contains -- $word $used; and continue
                switch $word
                    case --since
                        printf '%s\t%s\n' $word 'meetings started since 7d, 24h or a date like 2026-10-01'
                    case --limit
                        printf '%s\t%s\n' $word 'at most N'
                    case --json
                        printf '%s\t%s\n' $word 'print JSON'
                    case --from
                        printf '%s\t%s\n' $word 'turns that start at or after a time like 12:30'
                    case --to
                        printf '%s\t%s\n' $word 'turns that start at or before a time like 12:30'
                    case --style
                        printf '%s\t%s\n' $word 'only the saved summary of this style'
                end
            end
            return
        end
    end
    test $wants_id -eq 1; or return

    set -l listing (__ov_serve_meetings $tool ids)
    or return
    printf '%s\t%s\n' latest 'the newest meeting'
    for line in $listing
        set -l parts (string split \t -- $line)
        test (count $parts) -ge 3; or continue
        # Typed past the 8 characters the listing shows, the whole id is offered.
        if test (string length -- $cur) -gt (string length -- $parts[1])
            set parts[1] $parts[2]
        end
        printf '%s\t%s\n' $parts[1] $parts[3]
    end
end

complete -c ov-serve -f -k -a '(__ov_serve_complete)'
