// Numbering of distinct items in order of first appearance: a flat chained
// hash table over item numbers, so that numbering one allocates nothing
// until the reserved room is full. The caller keeps the items and says
// which of them equals the one offered.
#ifndef KIV_FIRSTSEEN_H
#define KIV_FIRSTSEEN_H

#include <algorithm>
#include <cstddef>

#include "kiv_memory.h"

namespace kiv {

class FirstSeen {
public:
    // Room for `count` distinct items in all (before any is numbered);
    // false if it cannot be had.
    bool reserve(size_t count) { return links_.allocate(std::max<size_t>(count, 1)) && rehash(); }

    // The number of the earlier item of this hash that `same(k)` accepts;
    // else the next number, with isNew set; -1 if the room was full and
    // could not grow.
    template <class Same>
    int number(unsigned int hash, Same same, bool &isNew)
    {
        for (int k = heads_[hash & mask_]; k >= 0; k = links_[static_cast<size_t>(k)].next) {
            if (links_[static_cast<size_t>(k)].hash == hash && same(k)) {
                isNew = false;
                return k;
            }
        }
        if (static_cast<size_t>(count_) == links_.size() && !grow()) {
            return -1;
        }
        int &head = heads_[hash & mask_];
        int k = count_++;
        links_[static_cast<size_t>(k)] = Link{hash, head};
        head = k;
        isNew = true;
        return k;
    }

    int count() const { return count_; }

private:
    struct Link {
        unsigned int hash;
        int next; // the next item in the same bucket, or -1
    };

    // Buckets for every link, at least as many as links, chains rebuilt.
    bool rehash()
    {
        size_t buckets = 16;
        while (buckets < links_.size()) {
            buckets <<= 1;
        }
        if (!heads_.allocate(buckets, -1)) {
            return false;
        }
        mask_ = static_cast<unsigned int>(buckets - 1);
        for (int k = 0; k < count_; ++k) {
            int &head = heads_[links_[static_cast<size_t>(k)].hash & mask_];
            links_[static_cast<size_t>(k)].next = head;
            head = k;
        }
        return true;
    }

    bool grow()
    {
        Buffer<Link> larger;
        if (!larger.allocate(4 * links_.size())) {
            return false;
        }
        std::copy(links_.begin(), links_.begin() + count_, larger.begin());
        links_.swap(larger);
        return rehash();
    }

    Buffer<int> heads_;
    Buffer<Link> links_;
    unsigned int mask_ = 0;
    int count_ = 0;
};

} // namespace kiv

#endif
