#pragma once

#include <QString>

// Why the dictation language gate kept the multilingual text or took the
// English model's; the raw value goes into the dictation's journal row.
enum class AsrGateDecision { v3Short, v3Empty, v3Nonen, v3Unreliable, v2, v2Empty };

// "v3-short", "v3-empty", "v3-nonen", "v3-unreliable", "v2", "v2-empty"
QString rawValue(AsrGateDecision decision);
