// Transitive closure over adjacency lists: one reachability search per
// vertex, so memory follows the vertices, edges and result rather than the
// square of the vertex count. The working data is sized from the edge count
// up front and taken in a few blocks, all released before return.
#include "kiv_relationtclose.h"

#include "kiv_attribute.h"
#include "kiv_firstseen.h"
#include "kiv_memory.h"
#include "kiv_tuple.h"

#include <algorithm>

namespace {

using kiv::Buffer;
using kiv::Work;

const char closureText[] = "compute the closure of %d tuples";

// The distinct values among those offered, numbered in order of first
// appearance by the attribute type's equality: values written differently
// but equal under the type (1 and 0x1 for an int) are one vertex.
class VertexNumbers {
public:
    VertexNumbers(const Kiv_Attribute *attr, Buffer<Tcl_Obj *> &vertices) : attr_(attr), vertices_(vertices) {}

    // Room for `count` values; false if it cannot be had.
    bool allocate(size_t count) { return table_.reserve(count) && vertices_.allocate(count); }

    // The value's number; a value new to the table gets the next one and
    // joins the vertex list.
    int number(Tcl_Obj *value)
    {
        bool isNew;
        int v = table_.number(
            kiv::mixHash(kiv::attributeHashValue(attr_, value)),
            [&](int k) { return kiv::attributeValueEqual(attr_, value, vertices_[static_cast<size_t>(k)]); }, isNew);
        if (isNew) {
            vertices_[static_cast<size_t>(v)] = value;
        }
        return v;
    }

    int count() const { return table_.count(); }

private:
    const Kiv_Attribute *attr_;
    Buffer<Tcl_Obj *> &vertices_;
    kiv::FirstSeen table_;
};

// The edges as adjacency lists: the successors of vertex v are
// targets[first[v]] .. targets[first[v + 1] - 1].
struct Graph {
    Buffer<Tcl_Obj *> vertices; // value objects by vertex number, first seen first
    int size = 0;
    Buffer<int> first;
    Buffer<int> targets;
};

// Vertices are numbered in order of first appearance, the first value of a
// tuple before its second. Both attributes have one type, so the first
// attribute's equality serves both. False if memory or the limits stop it.
bool buildGraph(Kiv_Relation *relation, Graph &graph, Work &work)
{
    const size_t m = static_cast<size_t>(Kiv_RelationCardinality(relation));
    VertexNumbers numbers(Kiv_TupleHeadingFetch(relation->heading, 0), graph.vertices);
    Buffer<int> ends; // source and target number of each edge, tuple after tuple
    if (!numbers.allocate(2 * m) || !ends.allocate(2 * m)) {
        return false;
    }
    int *end = ends.data();
    for (Kiv_RelationIter it = Kiv_RelationBegin(relation); it != Kiv_RelationEnd(relation); ++it) {
        *end++ = numbers.number((*it)->values[0]);
        *end++ = numbers.number((*it)->values[1]);
        if (!work.step()) {
            return false;
        }
    }

    const int n = graph.size = numbers.count();
    Buffer<int> fill;
    if (!graph.first.allocate(static_cast<size_t>(n) + 1, 0) || !graph.targets.allocate(m) ||
        !fill.allocate(static_cast<size_t>(n))) {
        return false;
    }
    for (size_t e = 0; e < m; ++e) {
        ++graph.first[static_cast<size_t>(ends[2 * e]) + 1];
    }
    for (int v = 0; v < n; ++v) {
        graph.first[static_cast<size_t>(v) + 1] += graph.first[static_cast<size_t>(v)];
        fill[static_cast<size_t>(v)] = graph.first[static_cast<size_t>(v)];
    }
    for (size_t e = 0; e < m; ++e) {
        graph.targets[static_cast<size_t>(fill[static_cast<size_t>(ends[2 * e])]++)] = ends[2 * e + 1];
    }
    return true;
}

// Appends the pair; false if memory runs out. Vertices are distinct values,
// so every pair is a tuple of its own.
bool pushPair(Kiv_Relation *result, Tcl_Obj *from, Tcl_Obj *to)
{
    Kiv_Tuple *tuple = kiv::tupleTryNew(result->heading);
    if (tuple == nullptr) {
        return false;
    }
    Tcl_IncrRefCount(from);
    tuple->values[0] = from;
    Tcl_IncrRefCount(to);
    tuple->values[1] = to;
    if (!kiv::relationTryPushBackDistinct(result, tuple)) {
        Kiv_TupleDelete(tuple);
        return false;
    }
    return true;
}

// The closure's pairs from vertex i, in ascending order of the vertices it
// reaches. Returns false if memory or the limits stop it.
class Searches {
public:
    // `tuples` is the operand's cardinality, for the message.
    Searches(const Graph &graph, int tuples) : graph_(graph), tuples_(tuples) {}

    bool allocate()
    {
        const size_t n = static_cast<size_t>(graph_.size);
        return reachedBy_.allocate(n, -1) && reached_.allocate(n) && pending_.allocate(n);
    }

    bool emitFrom(int i, Kiv_Relation *result, Work &work)
    {
        // reachedBy[v] == i marks v as reached in the search from i. The
        // start is not marked: it is reached only along a path of at least
        // one edge. A vertex is pending at most once per search.
        int *reached = reached_.data();
        int reachedCount = 0;
        int *pending = pending_.data();
        int pendingCount = 0;
        pending[pendingCount++] = i;
        while (pendingCount > 0) {
            int u = pending[--pendingCount];
            const int last = graph_.first[static_cast<size_t>(u) + 1];
            for (int e = graph_.first[static_cast<size_t>(u)]; e < last; ++e) {
                int v = graph_.targets[static_cast<size_t>(e)];
                if (reachedBy_[static_cast<size_t>(v)] != i) {
                    reachedBy_[static_cast<size_t>(v)] = i;
                    reached[reachedCount++] = v;
                    pending[pendingCount++] = v;
                }
            }
            if (!work.step(last - graph_.first[static_cast<size_t>(u)] + 1)) {
                return false;
            }
        }
        const int n = graph_.size;
        // Emitted by ascending vertex number: a wide reach is cheaper to
        // collect from the marks than to sort.
        if (reachedCount * 8LL >= n) {
            for (int j = 0; j < n; ++j) {
                if (reachedBy_[static_cast<size_t>(j)] == i && !emit(i, j, result, work)) {
                    return false;
                }
            }
            return true;
        }
        std::sort(reached, reached + reachedCount);
        for (int k = 0; k < reachedCount; ++k) {
            if (!emit(i, reached[k], result, work)) {
                return false;
            }
        }
        return true;
    }

private:
    bool emit(int i, int j, Kiv_Relation *result, Work &work)
    {
        if (!pushPair(result, graph_.vertices[static_cast<size_t>(i)], graph_.vertices[static_cast<size_t>(j)])) {
            return work.outOfMemory(closureText, tuples_);
        }
        return work.step();
    }

    const Graph &graph_;
    int tuples_;
    Buffer<int> reachedBy_;
    Buffer<int> reached_;
    Buffer<int> pending_;
};

} // namespace

namespace kiv {

Kiv_Relation *relationTclose(Kiv_Relation *relation, Work &work)
{
    const int m = Kiv_RelationCardinality(relation);
    Graph graph;
    Searches searches(graph, m);
    OwnedRelation result(Kiv_RelationNew(relation->heading));
    if (!buildGraph(relation, graph, work) || !searches.allocate() || !relationTryReserve(result.get(), m)) {
        if (!work.stopped()) {
            work.outOfMemory(closureText, m);
        }
        return nullptr;
    }
    for (int i = 0; i < graph.size; ++i) {
        if (!searches.emitFrom(i, result.get(), work)) {
            return nullptr;
        }
    }
    return result.release();
}

} // namespace kiv

extern "C" {

Kiv_Relation *Kiv_RelationTclose(Kiv_Relation *relation)
{
    kiv::Work work(nullptr);
    return work.orPanic(kiv::relationTclose(relation, work), "Kiv_RelationTclose");
}

} // extern "C"
