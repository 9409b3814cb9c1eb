#pragma once

#include "QuilloryError.h"

// A Whisper model's download that failed (SpeechModelFetch); what() is the
// one sentence the owner reads, the cause tells the failures apart.
class SpeechModelFetchError : public QuilloryError {
public:
    enum class Cause {
        NotAModel,       // the name could leave its folder
        UnsafeHub,       // the hub, or a redirect, is neither https nor on this computer
        Unreachable,     // no answer from the hub
        Stalled,         // the hub took the request for its file list, then sent nothing
        HttpStatus,      // the hub answered with an error status
        UnreadableList,  // the hub's file list could not be read
        NotOnHub,        // the hub has no such file
        NoChecksum,      // the list gives no SHA-256 to check the file by
        Interrupted,     // the transfer broke off
        TooSlow,         // the transfer stayed below the least rate over its window
        WrongSize,       // the answer is longer or shorter than the list gives
        Corrupt,         // the file that came failed its size or SHA-256 check
        DiskFull,        // no room for the file
        NotPlaced,       // downloaded, but it could not be put in speech-models
        Stopped,         // the download, or the wait for another's, was stopped
    };

    SpeechModelFetchError(Cause cause, const QString& sentence) : QuilloryError(sentence), m_cause(cause) {}
    Cause cause() const { return m_cause; }

private:
    Cause m_cause;
};
