#pragma once

#include "EntityPages.h"
#include "PageDocument.h"
#include "StreamNote.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <functional>

class ContextCard;
class QLabel;
class QLineEdit;
#include <QMessageBox>
class QToolButton;
class QVBoxLayout;

// A People page: the person, the other spellings they were heard as, how
// many of their voice prints can no longer be matched, the context card and
// the calls of the page's managed section; aliases are edited here and the
// person can be folded into another person.
class PersonPageView : public QScrollArea {
    Q_OBJECT
public:
    PersonPageView(const PageDocument& doc, const QList<StreamNote>& notes, const QString& root,
                   QWidget* parent = nullptr);

    const PageDocument& document() const { return m_doc; }
    void setNotes(const QList<StreamNote>& notes);
    // Alias edits and merges act on "People/<name>.md": only when that is the
    // page shown (a page made elsewhere as "Anna .md" is not).
    bool editable() const;
    QStringList mergeCandidates() const;
    int mergeNoteCount() const;
    std::optional<StreamNote> noteFor(const EntityPages::Entry& entry) const;

    void addAlias(const QString& typed);
    void removeAlias(const QString& alias);
    // Asks first; merge() does it.
    void requestMerge(const QString& target);
    void merge(const QString& target);
    ContextCard* card() const { return m_card; }
    // The line about the person's prints that can no longer be matched;
    // hidden while there are none, filled from the gallery off the GUI thread.
    QLabel* unmatchableLine() const { return m_unmatchable; }
    QLineEdit* aliasField() const { return m_aliasField; }
    QMessageBox* mergeDialog() const { return m_mergeDialog; }

signals:
    void openNote(const StreamNote& note);
    void merged(const QString& target, const QStringList& changedNotes);

private:
    void writeAliases(const std::function<QStringList(const QStringList&)>& change);
    void refresh();
    void countUnmatchablePrints();

    PageDocument m_doc;
    QList<StreamNote> m_notes;
    QString m_root;
    QLabel* m_avatar;
    QLabel* m_name;
    QLabel* m_count;
    QToolButton* m_mergeMenu;
    QWidget* m_aliases;
    QLabel* m_unmatchable;
    QLineEdit* m_aliasField;
    ContextCard* m_card;
    QVBoxLayout* m_rows;
    QPointer<QMessageBox> m_mergeDialog;
};
