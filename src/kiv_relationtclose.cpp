// Transitive closure over adjacency lists: one reachability search per
// vertex, so memory follows the vertices, edges and result rather than the
// square of the vertex count. All working data is released before return.
#include "kiv_relationtclose.h"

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

// Vertices are numbered by string form in order of first appearance, the
// first value of a tuple before its second.
void buildGraph(Kiv_Relation *relation, Graph &graph)
{
    int m = Kiv_RelationCardinality(relation);
    IntList ends; // source and target number of each edge, tuple after tuple
    ends.reserve(2 * static_cast<size_t>(m));
    graph.vertices = Kiv_PtrVectorNew(2 * m);

    Tcl_HashTable numbers;
    Tcl_InitObjHashTable(&numbers);
    for (Kiv_RelationIter it = Kiv_RelationBegin(relation); it != Kiv_RelationEnd(relation); ++it) {
        for (int k = 0; k < 2; ++k) {
            Tcl_Obj *value = (*it)->values[k];
            int isNew;
            Tcl_HashEntry *entry = Tcl_CreateHashEntry(&numbers, reinterpret_cast<const char *>(value), &isNew);
            if (isNew) {
                Tcl_SetHashValue(entry, reinterpret_cast<ClientData>(static_cast<intptr_t>(graph.size())));
                Kiv_PtrVectorPushBack(graph.vertices, value);
            }
            ends.push_back(static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetHashValue(entry))));
        }
    }
    Tcl_DeleteHashTable(&numbers);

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

void pushPair(Kiv_Relation *result, Tcl_Obj *from, Tcl_Obj *to)
{
    Kiv_Tuple *tuple = Kiv_TupleNew(result->heading);
    Tcl_IncrRefCount(from);
    tuple->values[0] = from;
    Tcl_IncrRefCount(to);
    tuple->values[1] = to;
    // Values written differently but equal under the type make equal
    // tuples; the push keeps the first.
    Kiv_RelationPushBack(result, tuple, nullptr);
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
