#pragma once
// The names of the store's folders, held compactly for one pass over the store.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace OrvaServeMeetings {

// The store's folder names in one block of memory, each behind a length byte: a store of tens
// of thousands of meetings lists its folders in about a megabyte instead of a string object
// (and often a heap block) each. The block grows with realloc, which for large blocks remaps
// pages instead of copying them.
class FolderNames {
public:
    FolderNames() = default;
    FolderNames(const FolderNames&) = delete;
    FolderNames& operator=(const FolderNames&) = delete;
    ~FolderNames() { std::free(bytes_); }

    // No file system stores a longer name; one that would not fit the length byte is not a
    // folder the host application made, and is not listed.
    static constexpr std::size_t longestName = 255;

    // False when memory ran out; the name is then not listed.
    bool add(std::string_view name) {
        if (name.size() > longestName) return true;
        const std::size_t needed = used_ + 1 + name.size();
        if (needed > capacity_) {
            const std::size_t grown = std::max<std::size_t>({needed, capacity_ * 2, 4096});
            char* moved = static_cast<char*>(std::realloc(bytes_, grown));
            if (!moved) return false;
            bytes_ = moved;
            capacity_ = grown;
        }
        starts_.push_back(used_);
        bytes_[used_] = static_cast<char>(static_cast<unsigned char>(name.size()));
        std::memcpy(bytes_ + used_ + 1, name.data(), name.size());
        used_ = needed;
        return true;
    }
    // Byte order: the order of ties between equal start times on every run and machine.
    void sort() {
        std::sort(starts_.begin(), starts_.end(), [this](std::size_t a, std::size_t b) { return at(a) < at(b); });
    }
    // True when `name` is listed; the names must be sorted.
    bool contains(std::string_view name) const {
        const auto found = std::lower_bound(starts_.begin(), starts_.end(), name,
                                            [this](std::size_t start, std::string_view n) { return at(start) < n; });
        return found != starts_.end() && at(*found) == name;
    }
    std::size_t size() const { return starts_.size(); }
    std::string_view operator[](std::size_t index) const { return at(starts_[index]); }

private:
    std::string_view at(std::size_t start) const {
        return {bytes_ + start + 1, static_cast<unsigned char>(bytes_[start])};
    }
    char* bytes_ = nullptr;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    std::vector<std::size_t> starts_;
};

}  // namespace OrvaServeMeetings
