#pragma once

#include <QString>
#include <QStringList>

// The inputs of one analysis prompt, built by the call analyser; engines read
// it and never change it.
struct AnalysisRequest {
    QString ownerName;       // the owner's first name
    QString label;           // the note's label, empty when none
    QString indexMarkdown;   // the library index given to the model
    QString projectContext;  // related project pages, empty when none
    QString transcript;      // the call's conversation turns
    bool channelSplit = false;  // "Mic" is the owner's own microphone channel
    QString guidance;        // the owner's guidance for this call, empty when none
    QStringList invitees;    // the other people of the overlapping calendar invitation
    QString eventTitle;      // that event's title, empty when none
};
