#pragma once

#include "StreamNote.h"

#include <QWidget>
#include <optional>

class AudioPlayerBar;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// The reading column's note view until the full reading pane lands: title,
// date, the player, the body as plain text, and "Review report..." for a
// developer.
class PlainNoteView : public QWidget {
    Q_OBJECT
public:
    explicit PlainNoteView(QWidget* parent = nullptr);

    void setNote(const StreamNote& note, const QString& root);
    void setReviewReportOffered(bool offered);
    AudioPlayerBar* player() const { return m_player; }
    const std::optional<StreamNote>& note() const { return m_note; }
    // Reads the note file again (after an edit elsewhere).
    void reload();

signals:
    void reviewReportRequested();

private:
    std::optional<StreamNote> m_note;
    QString m_root;
    QLabel* m_title;
    QLabel* m_date;
    QVBoxLayout* m_playerSlot;
    AudioPlayerBar* m_player = nullptr;
    QPlainTextEdit* m_body;
    QPushButton* m_report;
};
