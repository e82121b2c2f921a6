// Transitive closure over adjacency lists: one reachability search per
// vertex, so memory follows the vertices, edges and result rather than the
// square of the vertex count. All working data is released before return.
#include "kiv_relationtclose.h"

#include "kiv_attribute.h"
#include "kiv_memory.h"
#include "kiv_tuple.h"
#include "kiv_vector.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using IntList = std::vector<int, kiv::TclAllocator<int>>;

// The edges as adjacency lists: the successors of vertex v are
// targets[first[v]] .. targets[first[v + 1] - 1].
struct Graph {
    Kiv_PtrVector *vertices = nullptr; // value objects by vertex number, first seen first
    IntList first;
    IntList targets;

    Graph() = default;
    ~Graph() { Kiv_PtrVectorDelete(vertices); }
    Graph(const Graph &) = delete;
    Graph &operator=(const Graph &) = delete;
    int size() const { return Kiv_PtrVectorSize(vertices); }
    Tcl_Obj *vertex(int v) const { return static_cast<Tcl_Obj *>(Kiv_PtrVectorBegin(vertices)[v]); }
};

// The distinct values among those offered, numbered in order of first
// appearance by the attribute type's equality: values written differently
// but equal under the type (1 and 0x1 for an int) are one vertex. A flat
// chained table, so that a new vertex costs no allocation of its own.
class VertexNumbers {
public:
    VertexNumbers(const Kiv_Attribute *attr, Kiv_PtrVector *vertices) : attr_(attr), vertices_(vertices) {}

    // The value's number; a value new to the table gets the next one and is
    // appended to the vertex list.
    int number(Tcl_Obj *value)
    {
        unsigned int hash = kiv::mixHash(kiv::attributeHashValue(attr_, value));
        for (int v = heads_.empty() ? -1 : heads_[hash & mask_]; v >= 0; v = links_[static_cast<size_t>(v)].next) {
            const Link &link = links_[static_cast<size_t>(v)];
            if (link.hash == hash && kiv::attributeValueEqual(attr_, value, vertex(v))) {
                return v;
            }
        }
        if (links_.size() >= heads_.size()) {
            rehash(heads_.empty() ? 16 : heads_.size() * 4);
        }
        int v = static_cast<int>(links_.size());
        int &head = heads_[hash & mask_];
        links_.push_back(Link{hash, head});
        head = v;
        Kiv_PtrVectorPushBack(vertices_, value);
        return v;
    }

private:
    struct Link {
        unsigned int hash;
        int next; // the next vertex in the same bucket, or -1
    };

    Tcl_Obj *vertex(int v) const { return static_cast<Tcl_Obj *>(Kiv_PtrVectorBegin(vertices_)[v]); }

    void rehash(size_t buckets)
    {
        heads_.assign(buckets, -1);
        mask_ = static_cast<unsigned int>(buckets - 1);
        for (size_t v = 0; v < links_.size(); ++v) {
            int &head = heads_[links_[v].hash & mask_];
            links_[v].next = head;
            head = static_cast<int>(v);
        }
    }

    const Kiv_Attribute *attr_;
    Kiv_PtrVector *vertices_;
    IntList heads_;
    unsigned int mask_ = 0;
    std::vector<Link, kiv::TclAllocator<Link>> links_;
};

// Vertices are numbered in order of first appearance, the first value of a
// tuple before its second. Both attributes have one type, so the first
// attribute's equality serves both.
void buildGraph(Kiv_Relation *relation, Graph &graph)
{
    int m = Kiv_RelationCardinality(relation);
    IntList ends; // source and target number of each edge, tuple after tuple
    ends.reserve(2 * static_cast<size_t>(m));
    graph.vertices = Kiv_PtrVectorNew(2 * m);

    VertexNumbers numbers(Kiv_TupleHeadingFetch(relation->heading, 0), graph.vertices);
    for (Kiv_RelationIter it = Kiv_RelationBegin(relation); it != Kiv_RelationEnd(relation); ++it) {
        ends.push_back(numbers.number((*it)->values[0]));
        ends.push_back(numbers.number((*it)->values[1]));
    }

    int n = graph.size();
    graph.first.assign(static_cast<size_t>(n) + 1, 0);
    for (int e = 0; e < m; ++e) {
        ++graph.first[static_cast<size_t>(ends[2 * e]) + 1];
    }
    for (int v = 0; v < n; ++v) {
        graph.first[v + 1] += graph.first[v];
    }
    graph.targets.resize(static_cast<size_t>(m));
    IntList fill(graph.first.begin(), graph.first.end() - 1);
    for (int e = 0; e < m; ++e) {
        graph.targets[fill[ends[2 * e]]++] = ends[2 * e + 1];
    }
}

// Vertices are distinct values, so every pair is a tuple of its own.
void pushPair(Kiv_Relation *result, Tcl_Obj *from, Tcl_Obj *to)
{
    Kiv_Tuple *tuple = Kiv_TupleNew(result->heading);
    Tcl_IncrRefCount(from);
    tuple->values[0] = from;
    Tcl_IncrRefCount(to);
    tuple->values[1] = to;
    Kiv_RelationPushBackDistinct(result, tuple);
}

} // namespace

extern "C" {

Kiv_Relation *Kiv_RelationTclose(Kiv_Relation *relation)
{
    Graph graph;
    buildGraph(relation, graph);
    int n = graph.size();

    Kiv_Relation *result = Kiv_RelationNew(relation->heading);
    Kiv_RelationReserve(result, Kiv_RelationCardinality(relation));

    // reachedBy[v] == i marks v as reached in the search from i. The start
    // is not marked: it is reached only along a path of at least one edge.
    IntList reachedBy(static_cast<size_t>(n), -1);
    IntList reached;
    IntList pending;
    for (int i = 0; i < n; ++i) {
        reached.clear();
        pending.assign(1, i);
        while (!pending.empty()) {
            int u = pending.back();
            pending.pop_back();
            for (int e = graph.first[u]; e < graph.first[u + 1]; ++e) {
                int v = graph.targets[e];
                if (reachedBy[v] != i) {
                    reachedBy[v] = i;
                    reached.push_back(v);
                    pending.push_back(v);
                }
            }
        }
        // Emitted by ascending vertex number: a wide reach is cheaper to
        // collect from the marks than to sort.
        if (reached.size() * 8 >= static_cast<size_t>(n)) {
            for (int j = 0; j < n; ++j) {
                if (reachedBy[j] == i) {
                    pushPair(result, graph.vertex(i), graph.vertex(j));
                }
            }
        } else {
            std::sort(reached.begin(), reached.end());
            for (int j : reached) {
                pushPair(result, graph.vertex(i), graph.vertex(j));
            }
        }
    }
    return result;
}

} // extern "C"
