/*
 * Checking a declarative constraint from what changed: per reference, a
 * count of referring tuples for each referred-to key, kept in step with
 * every tuple change, and the tuples changed since the constraint last held
 * at the end of an outermost transaction. The verdict costs time in the
 * number of those tuples, not in the relvars' size.
 */
#ifndef KIV_CONSTRAINTCHECK_H
#define KIV_CONSTRAINTCHECK_H

#include "kiv_constraint.h"

namespace kiv {

// Starts the counts of a declarative constraint that holds for the current
// values (after its creation); the constraint owns them from then on.
void constraintCheckStart(Kiv_Constraint *constraint);
// Releases the counts and the changed tuples; NULL state is ignored.
void constraintCheckRelease(Kiv_Constraint *constraint);

// The relvar's constraints learn of one tuple change (either may be NULL),
// or of its whole value being replaced (verdicts are the full evaluation's
// until the constraint next holds and is settled, which counts again).
// Called by the tuple primitives and by undo, for every change; they read
// no relvar's value.
void constraintsTupleChanged(Kiv_Relvar *relvar, Kiv_Tuple *removed, Kiv_Tuple *added);
void constraintsRelationReplaced(Kiv_Relvar *relvar);

// The verdict from the changes alone, valid when the constraint held
// before them: 1 holds, 0 violated, -1 unknown (no counts, or a whole value
// was replaced), when only the full evaluation can tell.
int constraintChangesHold(Kiv_Constraint *constraint);
// The constraint holds for the current values, every one a "Relation":
// they are the new point from which changes count.
void constraintChangesSettled(Kiv_Constraint *constraint);

} // namespace kiv

#endif
