#pragma once

#include "ProbeReport.h"

#include <QString>

#include <ostream>
#include <vector>

inline void PrintTo(const ProbeReport& report, std::ostream* os) {
    *os << (report.measured ? "finding: " : "failure: ") << report.text.toStdString();
}

// Recordings for the probe tests, built sample by sample at 16 kHz so that
// lags and lengths stay exact.
namespace ProbeFixtures {

constexpr int kRate = 16000;

// `text` spoken by espeak-ng as 16 kHz mono floats.
std::vector<float> speech(const QString& text, const QString& voice = QStringLiteral("en-us"));
// `count` samples of silence, or of a sine at `amplitude`.
std::vector<float> silence(long count);
std::vector<float> sine(long count, double frequency, double amplitude);
// `samples` later by `lag` samples (earlier when negative) and `gainDB`
// louder, cut or padded with silence to `length` samples.
std::vector<float> shifted(const std::vector<float>& samples, long lag, double gainDB, long length);
// `a` with `b` added sample by sample (as long as the longer).
std::vector<float> mixed(const std::vector<float>& a, const std::vector<float>& b);
// Two lists one after the other.
std::vector<float> joined(std::vector<float> a, const std::vector<float>& b);

// A two-channel recording: the microphone on channel 0, the system output on
// channel 1 (the shorter padded with silence). The container follows the
// extension; ".wav" keeps every sample as given (32-bit floats).
QString writeCall(const QString& path, const std::vector<float>& mic, const std::vector<float>& sys);
// A one-channel recording.
QString writeMono(const QString& path, const std::vector<float>& samples);

}  // namespace ProbeFixtures
