#pragma once
// Text folded for searching without regard to letter case or diacritic marks: canonical
// decomposition, Unicode case folding, and every mark removed. Two texts that are canonically
// equivalent fold to the same bytes, so a byte search on folded texts finds such matches.

#include <string>
#include <string_view>

namespace OrvaServePlatform {

// Replaces `out` with the folded form of `text`. The result is always valid UTF-8: a byte that
// does not begin a valid UTF-8 sequence becomes U+FFFD. Folding many texts into one reused
// `out` allocates only when it grows.
void foldForSearch(std::string_view text, std::string& out);

// The folded form of `text` in a new string.
std::string foldedForSearch(std::string_view text);

// True when `needleFolded` is not empty and occurs in `haystackFolded`; both must be folded.
// An empty needle (nothing left after folding) matches nothing.
bool containsFolded(std::string_view haystackFolded, std::string_view needleFolded);

// containsFolded() of the folded form of `text`, folded into `scratch`: searching many texts
// with one scratch string allocates only when it grows.
bool foldedContains(std::string_view text, std::string_view needleFolded, std::string& scratch);

// False only when no string in the JSON text `json` can contain `needleFolded` once its
// escapes are read and it is folded, decided from the bytes without parsing them. True
// whenever that cannot be told so cheaply: for a needle that is not ASCII or holds a
// character that JSON escapes, for a \u escape or a byte that is not UTF-8 in `json`.
bool jsonMayContainFolded(std::string_view json, std::string_view needleFolded);

}  // namespace OrvaServePlatform
