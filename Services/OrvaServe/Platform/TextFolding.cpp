#include "Platform/TextFolding.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace OrvaServePlatform {

namespace {

constexpr auto foldOptions =
    static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK);

void appendCodePoint(utf8proc_int32_t codePoint, std::string& out) {
    utf8proc_uint8_t bytes[4];
    const utf8proc_ssize_t length = utf8proc_encode_char(codePoint, bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// Appends the folded form of the character that is not ASCII at `at` in `text`; the bytes it
// takes there, or 0 (and nothing appended) for a byte that does not begin a valid UTF-8 sequence.
std::size_t appendFoldedCharacter(std::string_view text, std::size_t at, std::string& out) {
    utf8proc_int32_t codePoint = -1;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                         static_cast<utf8proc_ssize_t>(text.size() - at), &codePoint);
    if (length <= 0) return 0;
    // Character by character gives the same result as decomposing the whole text: canonical
    // reordering only moves characters of a non-zero combining class, and every one of those is
    // a mark, which folding removes. A decomposition is at most three long.
    utf8proc_int32_t decomposed[16];
    const utf8proc_ssize_t count = utf8proc_decompose_char(codePoint, decomposed, 16, foldOptions, nullptr);
    if (count < 0 || count > 16) {
        appendCodePoint(codePoint, out);
    } else {
        for (utf8proc_ssize_t i = 0; i < count; ++i) appendCodePoint(decomposed[i], out);
    }
    return static_cast<std::size_t>(length);
}

// Where the run of ASCII bytes that starts at `at` ends. Transcripts are mostly ASCII, so
// runs are found eight bytes at a time.
std::size_t asciiRunEnd(std::string_view text, std::size_t at) {
    constexpr std::uint64_t highBits = 0x8080808080808080ull;
    for (std::uint64_t word; at + sizeof word <= text.size(); at += sizeof word) {
        std::memcpy(&word, text.data() + at, sizeof word);
        if (word & highBits) break;
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
    return at;
}

// Appends ASCII bytes with A-Z lowered, which is all that folding does to ASCII. The loop has
// no branch, so the compiler does it many bytes at a time.
void appendFoldedAscii(std::string_view run, std::string& out) {
    const std::size_t start = out.size();
    out.append(run);
    char* folded = out.data() + start;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const auto c = static_cast<unsigned char>(folded[i]);
        folded[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 'a' - 'A' : 0));
    }
}

bool isAscii(std::string_view text) { return asciiRunEnd(text, 0) == text.size(); }

char foldedAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

enum class Verdict { found, absent, unknown };

// What the search of an ASCII text found. `unknown`: a byte that is not ASCII turned up, and
// its folded form may take part in a match, or comparing took too long; no match starts before
// `from`, which is still in the ASCII part of the text.
struct AsciiSearch {
    Verdict verdict;
    std::size_t from = 0;
};

// Whether `needle` (folded, ASCII, not empty) occurs in `text` when the text is ASCII, found
// without folding: the text's folded form is then just its ASCII lowered. Each place where the
// needle may start is compared in turn, which in text like speech costs a byte or two each; in
// text that repeats the needle's own beginning (a run of the letter a query repeats) it would
// cost the needle's length at every byte. Once the bytes compared pass the text's length, the
// answer is left unknown from the start, for the search of the folded text, which takes a
// time linear in the text whatever it holds.
AsciiSearch findInAscii(std::string_view text, std::string_view needle) {
    const char first = needle.front();
    // For a letter, OR-ing 0x20 maps exactly its two cases onto it.
    const bool letter = first >= 'a' && first <= 'z';
    std::size_t compared = 0;
    const auto matchesAt = [&](std::size_t at) {
        for (std::size_t i = 1; i < needle.size(); ++i) {
            ++compared;
            if (static_cast<unsigned char>(text[at + i]) >= 0x80) return Verdict::unknown;
            if (foldedAscii(text[at + i]) != needle[i]) return Verdict::absent;
        }
        return Verdict::found;
    };
    const auto costly = [&] { return compared > text.size(); };
    const auto fits = [&](std::size_t start) { return start + needle.size() <= text.size(); };
#if defined(__SSE2__)
    // Sixteen bytes at a time: a byte that is not ASCII, or a place where the needle may
    // start. The last step overlaps the one before it, its bytes seen already masked out.
    if (text.size() >= 16) {
        const __m128i wanted = _mm_set1_epi8(first);
        const __m128i caseBit = _mm_set1_epi8(letter ? 0x20 : 0);
        for (std::size_t at = 0;; at += 16) {
            const std::size_t step = std::min(at, text.size() - 16);
            const unsigned fresh = 0xFFFFu & (0xFFFFu << (at - step));
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + step));
            if ((static_cast<unsigned>(_mm_movemask_epi8(chunk)) & fresh) != 0) return {Verdict::unknown, at};
            const __m128i candidates = _mm_cmpeq_epi8(_mm_or_si128(chunk, caseBit), wanted);
            auto starts = static_cast<unsigned>(_mm_movemask_epi8(candidates));
            for (starts &= fresh; starts != 0; starts &= starts - 1) {
                const std::size_t start = step + static_cast<std::size_t>(__builtin_ctz(starts));
                if (!fits(start)) break;
                const Verdict verdict = matchesAt(start);
                if (verdict != Verdict::absent) return {verdict, start};
                if (costly()) return {Verdict::unknown, 0};
            }
            if (at + 16 >= text.size()) return {Verdict::absent};
        }
    }
#endif
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x80) return {Verdict::unknown, at};
        if ((letter ? static_cast<char>(byte | 0x20) : static_cast<char>(byte)) != first || !fits(at)) continue;
        const Verdict verdict = matchesAt(at);
        if (verdict != Verdict::absent) return {verdict, at};
        if (costly()) return {Verdict::unknown, 0};
    }
    return {Verdict::absent};
}

}  // namespace

void foldForSearch(std::string_view text, std::string& out) {
    out.clear();
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    for (utf8proc_ssize_t at = 0; at < size;) {
        if (static_cast<unsigned char>(text[static_cast<std::size_t>(at)]) < 0x80) {
            const std::size_t end = asciiRunEnd(text, static_cast<std::size_t>(at));
            appendFoldedAscii(text.substr(static_cast<std::size_t>(at), end - static_cast<std::size_t>(at)), out);
            at = static_cast<utf8proc_ssize_t>(end);
            continue;
        }
        const std::size_t length = appendFoldedCharacter(text, static_cast<std::size_t>(at), out);
        if (length == 0) {
            appendCodePoint(0xFFFD, out);
            ++at;
            continue;
        }
        at += static_cast<utf8proc_ssize_t>(length);
    }
}

std::string foldedForSearch(std::string_view text) {
    std::string out;
    foldForSearch(text, out);
    return out;
}

namespace {

// Whether `needle` (two bytes or more) occurs in `text` at `from` or later, with the
// Knuth-Morris-Pratt automaton: a time linear in the text and the needle whatever they hold,
// each byte of the text looked at about twice.
bool occursLinearly(std::string_view text, std::string_view needle, std::size_t from) {
    // For each length of the needle's beginning, the longest shorter beginning that also ends it.
    std::vector<std::size_t> border(needle.size() + 1, 0);
    for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
        while (k > 0 && needle[i] != needle[k]) k = border[k];
        if (needle[i] == needle[k]) ++k;
        border[i + 1] = k;
    }
    std::size_t matched = 0;
    for (std::size_t at = from; at < text.size(); ++at) {
        while (matched > 0 && text[at] != needle[matched]) matched = border[matched];
        if (text[at] == needle[matched] && ++matched == needle.size()) return true;
    }
    return false;
}

}  // namespace

bool containsFolded(std::string_view haystackFolded, std::string_view needleFolded) {
    const std::string_view text = haystackFolded, needle = needleFolded;
    if (needle.empty() || needle.size() > text.size()) return false;
    if (needle.size() == 1) return std::memchr(text.data(), needle.front(), text.size()) != nullptr;
    // Each place the needle's first byte occurs is compared in turn: in text like speech a byte
    // or two each. In text that repeats the needle's beginning (a run of the letter a query
    // repeats) that would cost the needle's length at every byte, and so would glibc's memmem
    // for needles of up to 256 bytes; once comparing has cost the text's length, the rest is
    // searched in a time linear in it.
    const std::size_t lastStart = text.size() - needle.size();
    std::size_t compared = 0;
    for (std::size_t at = 0; at <= lastStart; ++at) {
        const void* found = std::memchr(text.data() + at, needle.front(), lastStart + 1 - at);
        if (!found) return false;
        at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        std::size_t i = 1;
        while (i < needle.size() && text[at + i] == needle[i]) ++i;
        if (i == needle.size()) return true;
        compared += i;
        if (compared > text.size()) return occursLinearly(text, needle, at + 1);
    }
    return false;
}

namespace {

// The first position from `at` on that a scan of JSON bytes for the needle must look at: a
// byte that is not ASCII, a backslash, or a byte that may start the needle (`first`, in
// either case when it is a letter). The size of `json` when there is none.
std::size_t nextToExamine(std::string_view json, std::size_t at, char first, bool letter) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(first);
    const __m128i caseBit = _mm_set1_epi8(letter ? 0x20 : 0);
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; at + 16 <= json.size(); at += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(json.data() + at));
        const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(chunk, caseBit), wanted),
                                           _mm_cmpeq_epi8(chunk, backslash));
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(chunk, marks)));
        if (found != 0) return at + static_cast<std::size_t>(__builtin_ctz(found));
    }
#endif
    for (; at < json.size(); ++at) {
        const auto byte = static_cast<unsigned char>(json[at]);
        if (byte >= 0x80 || byte == '\\' || (letter ? (byte | 0x20) : byte) == static_cast<unsigned char>(first))
            return at;
    }
    return json.size();
}

// The character that is not ASCII at `at` in `json` as a needle's match may take it: its
// length, and whether its folded form shares a character with the needle (`inNeedle`, by
// ASCII byte). `unknown` for a byte that begins no UTF-8 character, or a character that folds
// to nothing (a mark, which could join text from any distance).
struct Joining {
    std::size_t length = 0;
    bool shares = false;
    bool unknown = false;
};
Joining joining(std::string_view json, std::size_t at, const bool (&inNeedle)[128]) {
    utf8proc_int32_t codePoint = -1;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(json.data() + at);
    const utf8proc_ssize_t length = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(json.size() - at), &codePoint);
    if (length <= 0) return Joining{0, false, true};
    utf8proc_int32_t folded[16];
    const utf8proc_ssize_t count = utf8proc_decompose_char(codePoint, folded, 16, foldOptions, nullptr);
    if (count <= 0 || count > 16) return Joining{static_cast<std::size_t>(length), false, true};
    bool shares = false;
    for (utf8proc_ssize_t i = 0; i < count; ++i) shares = shares || (folded[i] < 128 && inNeedle[folded[i]]);
    return Joining{static_cast<std::size_t>(length), shares, false};
}

// jsonMayContainFolded() for a needle it judges, in a time linear in the text whatever the text
// holds: the text as its strings read once folded, as far as the needle can tell (ASCII
// lowered, other characters folded, and an escape, which stands for a character the needle
// does not hold, as a byte the needle does not hold either), made a block at a time and
// searched with containsFolded, each block beginning with as much of the one before as a match
// could still start in. A \u escape or a byte that is not UTF-8 gives true, as in the scan.
bool foldedJsonMayContain(std::string_view json, std::string_view needleFolded) {
    const std::size_t keep = needleFolded.size() - 1;
    const std::size_t block = std::max<std::size_t>(std::size_t{64} << 10, needleFolded.size());
    std::string folded;
    for (std::size_t at = 0; at < json.size();) {
        const auto byte = static_cast<unsigned char>(json[at]);
        if (byte == '\\') {
            if (at + 1 < json.size() && json[at + 1] == 'u') return true;
            folded += '\0';  // the needle holds no control character
            at += 2;         // past the escaped character, which may itself be a backslash
        } else if (byte >= 0x80) {
            const std::size_t length = appendFoldedCharacter(json, at, folded);
            if (length == 0) return true;
            at += length;
        } else {
            // A needle's first byte that is a backslash finds only what ends an ASCII run.
            const std::size_t end = std::min(nextToExamine(json, at, '\\', false), at + block);
            appendFoldedAscii(json.substr(at, end - at), folded);
            at = end;
        }
        if (folded.size() >= block + keep) {
            if (containsFolded(folded, needleFolded)) return true;
            folded.erase(0, folded.size() - keep);
        }
    }
    return containsFolded(folded, needleFolded);
}

}  // namespace

bool jsonMayContainFolded(std::string_view json, std::string_view needleFolded) {
    if (needleFolded.empty()) return false;
    // Which characters the needle holds. A character that JSON writes as an escape (the
    // quote, the backslash, the slash that may be written \/, control characters) can stand
    // in the text where the bytes differ; such needles are not judged from the bytes.
    bool inNeedle[128] = {};
    for (const char c : needleFolded) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || byte < 0x20 || c == '"' || c == '\\' || c == '/') return true;
        inNeedle[byte] = true;
    }
    const char first = needleFolded.front();
    const bool letter = first >= 'a' && first <= 'z';

    // A string holding the needle has it in ASCII bytes as they stand (found here in either
    // case), or with a character that is not ASCII, or through a \u escape; any other escape
    // stands for a character the needle does not hold. A character that is not ASCII takes
    // part only when its folded form shares a character with the needle; then any match it is
    // in lies within the needle's length of characters either side of it, and that stretch is
    // folded and searched. A character whose folded form is empty (a mark) could join text
    // from any distance: the answer is yes. In text like speech this looks at a few bytes
    // here and there; in text that repeats the needle's beginning, or holds many characters
    // that fold into it, it would look at the needle's length at every byte. Once the bytes
    // compared and folded pass the text's length, the folded text is searched instead.
    const std::size_t reach = needleFolded.size() - 1;
    std::size_t examined = 0;
    const auto costly = [&examined, &json] { return examined > json.size(); };
    std::string window;
    for (std::size_t at = nextToExamine(json, 0, first, letter); at < json.size();
         at = nextToExamine(json, at, first, letter)) {
        const auto byte = static_cast<unsigned char>(json[at]);
        if (byte >= 0x80) {
            const Joining character = joining(json, at, inNeedle);
            if (character.unknown) return true;
            const std::size_t end = at + character.length;
            if (character.shares) {
                const auto continuation = [&json](std::size_t i) {
                    return (static_cast<unsigned char>(json[i]) & 0xC0) == 0x80;
                };
                std::size_t from = at;
                for (std::size_t k = 0; k < reach && from > 0; ++k) {
                    --from;
                    while (from > 0 && continuation(from)) --from;
                }
                std::size_t to = end;
                for (std::size_t k = 0; k < reach && to < json.size(); ++k) {
                    ++to;
                    while (to < json.size() && continuation(to)) ++to;
                }
                foldForSearch(json.substr(from, to - from), window);
                if (containsFolded(window, needleFolded)) return true;
                examined += to - from;
                if (costly()) return foldedJsonMayContain(json, needleFolded);
            }
            at = end;
        } else if (byte == '\\') {
            if (at + 1 < json.size() && json[at + 1] == 'u') return true;
            at += 2;  // past the escaped character, which may itself be a backslash
        } else {
            if (at + needleFolded.size() <= json.size()) {
                std::size_t i = 1;
                // A character that is not ASCII ends the comparison: it is judged on its own
                // when the scan reaches it.
                for (; i < needleFolded.size(); ++i) {
                    if (foldedAscii(json[at + i]) != needleFolded[i]) break;
                }
                if (i == needleFolded.size()) return true;
                examined += i;
                if (costly()) return foldedJsonMayContain(json, needleFolded);
                // A match holds only characters the needle holds, so none begins from here up
                // to a character it does not hold (a quote ends every string): the scan goes on
                // after that character. An escape is read by the scan itself, in step.
                const std::size_t stop = at + i;
                const auto stopped = static_cast<unsigned char>(json[stop]);
                if (stopped == '\\') {
                    at = stop;
                    continue;
                }
                if (stopped < 0x80 && !inNeedle[static_cast<unsigned char>(foldedAscii(json[stop]))]) {
                    at = stop + 1;
                    continue;
                }
                if (stopped >= 0x80) {
                    const Joining character = joining(json, stop, inNeedle);
                    if (!character.unknown && !character.shares) {
                        at = stop + character.length;
                        continue;
                    }
                }
            }
            ++at;
        }
    }
    return false;
}

bool foldedContains(std::string_view text, std::string_view needleFolded, std::string& scratch) {
    if (needleFolded.empty()) return false;
    // Most speech is ASCII: it is searched where it lies, and only a text with other
    // characters is folded first.
    std::size_t from = 0;
    if (isAscii(needleFolded)) {
        const AsciiSearch found = findInAscii(text, needleFolded);
        if (found.verdict != Verdict::unknown) return found.verdict == Verdict::found;
        // Folding goes character by character, so the text from there folds on its own.
        from = found.from;
    }
    foldForSearch(text.substr(from), scratch);
    return containsFolded(scratch, needleFolded);
}

}  // namespace OrvaServePlatform
