#pragma once

#include "OneShotJobs.h"

// The one place where each probe and bench flag of the command line meets its
// operation.
namespace ProbeJobs {

// The operation of a probe or bench flag; empty when this build has none.
OneShotServices::Report report(const QString& flag);


}  // namespace ProbeJobs
