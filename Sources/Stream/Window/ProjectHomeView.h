#pragma once

#include "PageDocument.h"
#include "StreamNote.h"

#include <QList>
#include <QScrollArea>
#include <functional>

class ContextCard;
class QLabel;
class QVBoxLayout;

// A Projects page: its name, how many notes belong to it and the latest, the
// context card, the people it lists and every library note of the project.
class ProjectHomeView : public QScrollArea {
    Q_OBJECT
public:
    ProjectHomeView(const PageDocument& doc, const QList<StreamNote>& notes, std::function<QString()> root,
                    QWidget* parent = nullptr);

    const PageDocument& document() const { return m_doc; }
    // The library after a rescan, newest first.
    void setNotes(const QList<StreamNote>& notes);
    QList<StreamNote> linked() const;
    ContextCard* card() const { return m_card; }
    QLabel* summaryLine() const { return m_summary; }

signals:
    void openNote(const StreamNote& note);
    void openPerson(const QString& name);

private:
    void refreshPeople();
    void refreshNotes();

    PageDocument m_doc;
    QList<StreamNote> m_notes;
    QLabel* m_name;
    QLabel* m_summary;
    ContextCard* m_card;
    QWidget* m_people;
    QVBoxLayout* m_rows;
};
