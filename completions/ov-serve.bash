# bash completion for ov-serve                              -*- shell-script -*-
#
# Completes the commands, the `meet` sub-commands and their options, and meeting ids. The ids
# come from `ov-serve meet list --json`, as the 8 characters that the listing shows; when bash
# lists the choices (a second Tab) each id is shown with its title. When that command fails
# (meeting access is off, or the tool cannot be run) nothing is offered and nothing is printed.

# Reads the pretty-printed output of `meet list --json` (one member per line) and prints one line
# per meeting, newest first: the id text to offer, the whole id and the title, separated by tabs.
# The id text is the first 8 characters, or the whole id when another listed meeting shares those
# 8. With mode "styles" it
# prints instead the lower-case saved summary styles of the meeting that `want` names ("latest"
# or an id prefix matching exactly one meeting). Kept free of jq, which may be missing.
_ov_serve_parse() {
    awk -v mode="$1" -v want="$2" '
        function unescape(s,    out, i, c) {
            out = ""
            for (i = 1; i <= length(s); i++) {
                c = substr(s, i, 1)
                if (c != "\\") { out = out c; continue }
                c = substr(s, ++i, 1)
                # The writer escapes quote, backslash and slash; every other escape is a control
                # character, which would break the line-based answer, so it becomes a space.
                if (c == "\"" || c == "\\" || c == "/") out = out c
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
}

# Runs `meet list --json` with the tool as typed and parses it; fails, silently, with the tool.
_ov_serve_meetings() {
    local tool=$1 json
    json=$("$tool" meet list --json 2>/dev/null </dev/null) || return 1
    printf '%s\n' "$json" | _ov_serve_parse "${@:2}"
}

# Sets COMPREPLY to those of the choices that begin with the word being completed, each quoted
# for the shell. compgen -W is not used: it expands the words, and styles come from file names.
_ov_serve_offer() {
    local cur=$1 choice quoted
    shift
    COMPREPLY=()
    for choice; do
        [[ $choice == "$cur"* ]] || continue
        printf -v quoted '%q' "$choice"
        COMPREPLY+=("$quoted")
    done
}

_ov_serve() {
    COMPREPLY=()
    # Words are taken from the line itself, split at white space only: bash's own word list also
    # splits at ":", which would turn a clock value such as 12:30 into three words.
    local line=${COMP_LINE:0:COMP_POINT} cur=""
    local -a words
    read -ra words <<<"$line"
    if [[ -n $line && ! $line =~ [[:space:]]$ ]]; then
        cur=${words[${#words[@]} - 1]}
        unset 'words[${#words[@]}-1]'
    fi
    local n=${#words[@]}
    ((n >= 1)) || return 0

    local tool=${COMP_WORDS[0]:-${words[0]}}
    tool=${tool//[\'\"]/}
    [[ $tool == "~/"* ]] && tool=$HOME/${tool#"~/"}

    if ((n == 1)); then
        _ov_serve_offer "$cur" help meet skill status
        return 0
    fi
    case ${words[1]} in
    status)
        ((n == 2)) && _ov_serve_offer "$cur" --json
        return 0 ;;
    meet) ;;
    *) return 0 ;;
    esac
    if ((n == 2)); then
        _ov_serve_offer "$cur" list show summary search
        return 0
    fi

    local sub=${words[2]} valued flags
    case $sub in
    list) valued="--since --limit" flags="--json" ;;
    show) valued="--from --to" flags="--json" ;;
    summary) valued="--style" flags="" ;;
    search) valued="--since --limit" flags="" ;;
    *) return 0 ;;
    esac

    # Walk the words after the sub-command as the tool's option parser does: a valued option takes
    # the next word whatever it is, "--" makes every later word text.
    local i=3 word option="" ended=0 used=" " id=""
    local -i positional=0
    while ((i < n)); do
        word=${words[i]}
        if [[ $word == -- ]]; then
            ended=1
            positional+=$((n - i - 1))
            ((positional > 0)) && id=${id:-${words[i + 1]}}
            break
        elif [[ " $valued " == *" $word "* ]]; then
            used+="$word "
            if ((i + 1 == n)); then option=$word; break; fi
            ((i += 2))
            continue
        elif [[ " $flags " == *" $word "* ]]; then
            used+="$word "
        else
            ((positional == 0)) && id=$word
            positional+=1
        fi
        ((i++))
    done

    id=${id:-latest}
    local -a choices=()
    if [[ -n $option ]]; then
        case $option in
        --since) choices=(7d 24h) ;;
        --style) mapfile -t choices < <(_ov_serve_meetings "$tool" styles "${id//[\'\"]/}") ;;
        esac
        _ov_serve_offer "$cur" "${choices[@]}"
        return 0
    fi

    local wantsId=0
    [[ ($sub == show || $sub == summary) && positional -eq 0 ]] && wantsId=1
    if ((!ended)) && [[ $cur == -* || ($wantsId -eq 0 && $sub != search) ]]; then
        for word in $valued $flags; do
            [[ $used == *" $word "* ]] || choices+=("$word")
        done
        _ov_serve_offer "$cur" "${choices[@]}"
        return 0
    fi
    ((wantsId)) || return 0

    local listing meetingId fullId title upper=${cur^^}
    listing=$(_ov_serve_meetings "$tool" ids) || return 0
    local -a shown=()
    [[ latest == "$cur"* ]] && choices+=(latest) shown+=(latest)
    while IFS=$'\t' read -r meetingId fullId title; do
        # Ids match case-insensitively, so a prefix typed in lower case still finds them; typed
        # past the short form, the whole id is offered.
        [[ -n $fullId && $fullId == "$upper"* ]] || continue
        [[ $meetingId == "$upper"* ]] || meetingId=$fullId
        choices+=("$meetingId")
        shown+=("$meetingId  $title")
    done <<<"$listing"
    # 63 is a listing (second Tab) and 33 a listing after inserting the common part: there the
    # titles can be shown, since distinct ids keep the common part inside the ids.
    if ((${#choices[@]} > 1)) && [[ ${COMP_TYPE-} == 63 || ${COMP_TYPE-} == 33 ]]; then
        COMPREPLY=("${shown[@]}")
    else
        COMPREPLY=("${choices[@]}")
    fi
    # Keep the listing's order, newest first, where bash can (4.4 and later).
    compopt -o nosort 2>/dev/null
    return 0
}

complete -F _ov_serve ov-serve
