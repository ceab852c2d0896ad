# Sourced by the manual-page tests: the checks every page passes. The page renders without a
# warning from groff, mandoc (when installed) or man, and its .TH line names `title` and this
# version. Calls the sourcing script's pass and fail.
lint_manual_page() { # PAGE TITLE VERSION, TITLE as the .TH line writes it (OV\-SERVE)
    local page=$1 title=$2 version=$3 warnings
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [[ -z $warnings ]] && pass || fail "groff -ww: $warnings"
    if command -v mandoc >/dev/null; then
        warnings=$(mandoc -T lint "$page" 2>&1)
        [[ -z $warnings ]] && pass || fail "mandoc -T lint: $warnings"
    fi
    if command -v man >/dev/null; then
        warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
        [[ -z $warnings ]] && pass || fail "man -l: $warnings"
    fi
    if grep -qF ".TH $title 1 " "$page" && grep -q "^\.TH [^ ]* 1 [0-9-]* \"ov\\\\-serve $version\"" "$page"; then
        pass
    else
        fail "the .TH line does not name $title and ov-serve $version: $(grep '^\.TH' "$page")"
    fi
}
