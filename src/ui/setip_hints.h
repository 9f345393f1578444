// The window's form of the hints about new address settings (setip_hints of
// the network core): they never block the change.
#pragma once

#include <QStringList>

#include "ops/setip_check.h"

// One sentence per problem; empty when there is none.
QStringList SetIPHints(const setip_plan& plan);
