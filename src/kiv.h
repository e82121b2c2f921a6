/*
 * The public interface of the kiv library for C and C++ code: every
 * exported Kiv_ record and function.
 */
#ifndef KIV_H
#define KIV_H

#include "kiv_vector.h"
#include "kiv_error.h"
#include "kiv_joinmap.h"
#include "kiv_attribute.h"
#include "kiv_tupleheading.h"
#include "kiv_tuple.h"
#include "kiv_tupleobj.h"
#include "kiv_relation.h"
#include "kiv_relationobj.h"
#include "kiv_relationsort.h"
#include "kiv_relationjoin.h"
#include "kiv_relationgroup.h"
#include "kiv_relationnumber.h"
#include "kiv_relationtclose.h"
#include "kiv_tuplecmd.h"
#include "kiv_relationcmd.h"
#include "kiv_init.h"

#endif
