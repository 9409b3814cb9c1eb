#pragma once

#include <QObject>
#include <QString>

// The in-process notice "com.quillory.app.ProposalDecidedElsewhere": a view
// that decided a proposal of a note (the note list) tells the others, so an
// open reading pane of that note reloads it. Emitted and received on the
// main thread.
class ProposalNotices : public QObject {
    Q_OBJECT
public:
    static ProposalNotices* instance();

signals:
    void decidedElsewhere(const QString& notePath);
};
