/*
 * Constraint records: associations, partitions, correlations and procedural
 * constraints, registered by name in the relvar registry, which owns them,
 * and linked into the constraint lists of the relvars they name. Also the
 * evaluation of the declarative kinds with their violation messages.
 */
#ifndef KIV_CONSTRAINT_H
#define KIV_CONSTRAINT_H

#include <tcl.h>

#include "kiv_joinmap.h"
#include "kiv_relvar.h"
#include "kiv_vector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum Kiv_ConstraintType {
    ConstraintAssociation = 0,
    ConstraintPartition = 1,
    ConstraintCorrelation = 2,
    ConstraintProcedural = 3
} Kiv_ConstraintType;

typedef struct Kiv_ConstraintCheck Kiv_ConstraintCheck; /* kiv_constraintcheck.cpp */

struct Kiv_Constraint {
    Kiv_ConstraintType type;
    char *name;    /* fully qualified; stored behind the record */
    void *detail;  /* the kind record, owned */
    /* Added: */
    Kiv_ConstraintCheck *check; /* counts for checking changes alone; owned, NULL if none */
};

typedef struct Kiv_Association {
    Kiv_Relvar *referringRelvar;
    int refToCond;
    int refToMult;
    Kiv_Relvar *referredToRelvar;
    int refrngCond;
    int refrngMult;
    int refToId;
    Kiv_JoinMap *referenceMap; /* side 0 referring, side 1 referred-to, sorted by side 1; owned */
} Kiv_Association;

typedef struct Kiv_SubsetReference {
    Kiv_Relvar *subRelvar;
    Kiv_JoinMap *referenceMap; /* side 0 sub, side 1 super, sorted by side 1; owned */
} Kiv_SubsetReference;

typedef struct Kiv_Partition {
    Kiv_Relvar *superRelvar;
    int superId;
    Kiv_PtrVector *subsetReferences; /* Kiv_SubsetReference *, owned with its elements */
} Kiv_Partition;

typedef struct Kiv_Correlation {
    Kiv_Relvar *referringRelvar;
    Kiv_Relvar *aRefToRelvar;
    int aRefToCond;
    int aRefToMult;
    int aRefToId;
    Kiv_JoinMap *aReferenceMap;
    Kiv_Relvar *bRefToRelvar;
    int bRefToCond;
    int bRefToMult;
    int bRefToId;
    Kiv_JoinMap *bReferenceMap;
    int complete;
} Kiv_Correlation;

typedef struct Kiv_Procedural {
    Kiv_PtrVector *relvars; /* Kiv_Relvar *, argument order, not owned */
    Tcl_Obj *script;        /* one reference held */
} Kiv_Procedural;

/* New constraints with a copy of name, not registered. Kiv_ConstraintNew
 * leaves type and detail to the caller; the others make a zero-filled kind
 * record (partition and procedural with an empty vector). */
Kiv_Constraint *Kiv_ConstraintNew(const char *name);
Kiv_Constraint *Kiv_ConstraintNewAssociation(const char *name);
Kiv_Constraint *Kiv_ConstraintNewPartition(const char *name);
Kiv_Constraint *Kiv_ConstraintNewCorrelation(const char *name);
Kiv_Constraint *Kiv_ConstraintNewProcedural(const char *name);
/* Registers a new constraint of the kind under the fully qualified name;
 * the registry owns it. NULL, nothing changed, if the name is taken by a
 * constraint of any kind. */
Kiv_Constraint *Kiv_ConstraintAssocCreate(const char *name, Kiv_RelvarInfo *info);
Kiv_Constraint *Kiv_ConstraintPartitionCreate(const char *name, Kiv_RelvarInfo *info);
Kiv_Constraint *Kiv_ConstraintCorrelationCreate(const char *name, Kiv_RelvarInfo *info);
Kiv_Constraint *Kiv_ConstraintProceduralCreate(const char *name, Kiv_RelvarInfo *info);
/* The constraint of exactly that fully qualified name, or NULL. */
Kiv_Constraint *Kiv_ConstraintFindByName(const char *name, Kiv_RelvarInfo *info);
/* Unlinks, frees and unregisters the named constraint: 1, or 0 if no
 * constraint has that name. */
int Kiv_ConstraintDeleteByName(const char *name, Kiv_RelvarInfo *info);
/* Takes the constraint out of its relvars' lists (one occurrence per role,
 * silently skipping lists that lack it) and frees it; the table entry is
 * the caller's. */
void Kiv_ConstraintDelete(Kiv_Constraint *constraint);

/* 1 if the association, partition or correlation holds for the relvars'
 * current values, whose objects must be "Relation"s; else 0 with the
 * violation message appended to message. */
int Kiv_RelvarDeclConstraintEval(Kiv_Constraint *constraint, Tcl_DString *message);

#ifdef __cplusplus
}

namespace kiv {

// A multiplicity word and what it allows; specTable ends with a NULL word
// and is read with Tcl_GetIndexFromObjStruct under specErrMsg.
struct ConstraintSpec {
    const char *word;
    int conditional;
    int multiple;
};
extern const ConstraintSpec specTable[];
extern const char specErrMsg[];
// The multiplicity word of a conditional and a multiple flag, each 0 or 1.
const char *condMultString(int cond, int mult);

// Frees the constraint and all its kind record owns, without unlinking it
// from any relvar (the registry's end, or after Kiv_ConstraintDelete).
void relvarConstraintCleanup(Kiv_Constraint *constraint);

// The relvars a constraint names, once per role, in list order.
void constraintRelvars(Kiv_Constraint *constraint, Kiv_PtrVector *relvars);

} // namespace kiv
#endif

#endif
