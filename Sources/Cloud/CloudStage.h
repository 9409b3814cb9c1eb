#pragma once

#include <QString>

// The part of the program a metered model call was made for; the raw values
// are what the journal rows carry.
enum class CloudStage { analysis, cleanup, transcriptCleanup, dictationASR, callASR };

QString rawValue(CloudStage stage);
