/*
 * Converts the strings from setip_hints to QStrings, keeping their order.
 */
#include "ui/setip_hints.h"

QStringList SetIPHints(const setip_plan& plan) {
    QStringList hints;
    for (const std::string& h : setip_hints(plan)) hints << QString::fromStdString(h);
    return hints;
}
