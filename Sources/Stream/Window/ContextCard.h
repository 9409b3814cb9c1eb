#pragma once

#include "PageDocument.h"

#include "WindowBox.h"

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// The "CONTEXT" box of a People or Projects page: the owner's prose with the
// pages it links to, or the page body as source, edited in place. A save
// rewrites the owner's part only; front matter and the managed "## Calls"
// section are carried over. The draft survives a new document (a rescan, an
// alias edit) and a save that failed or found the page changed on disk.
class ContextCard : public WindowBox {
    Q_OBJECT
public:
    ContextCard(const PageDocument& doc, std::function<QString()> root, QWidget* parent = nullptr);

    const PageDocument& document() const { return m_doc; }
    // Shows another state of the page; an open editor keeps its draft.
    void setDocument(const PageDocument& doc);

    bool editing() const { return m_editing; }
    bool showSource() const { return m_showSource; }
    QString draft() const;
    void setDraft(const QString& text);
    // "Edit", or "Save" while editing.
    void editOrSave();
    void toggleSource();
    // Takes the page as it is on disk, draft included.
    void reloadFromDisk();
    QLabel* notice() const { return m_notice; }
    QPushButton* reloadButton() const { return m_reload; }

    // Shared look of the page views.
    static QLabel* capsHeading(const QString& text, QWidget* parent = nullptr);
    static QFont pageFont(qreal pixels, QFont::Weight weight = QFont::Normal);
    // A row that takes clicks over its whole area, with a hairline under it.
    static QWidget* clickRow(std::function<void()> onClick, QWidget* parent = nullptr);
    // Makes the scroll area a white page and returns its content column.
    static QVBoxLayout* pageColumn(QScrollArea* area);
    // A capitals heading, then an empty list for rows, at the end of the column.
    static QVBoxLayout* listUnder(QVBoxLayout* column, const QString& heading);
    // Whether `path` lies directly inside `folder` under the root.
    static bool directlyInside(const QString& path, const QString& root, const QString& folder);

signals:
    void documentChanged(const PageDocument& doc);

private:
    void refresh();
    void say(const QString& text, bool offerReload);
    bool save();

    PageDocument m_doc;
    std::function<QString()> m_root;
    bool m_editing = false;
    bool m_showSource = false;
    QString m_editBase;  // the owner's part on disk when "Edit" was pressed
    QPushButton* m_button;
    QToolButton* m_sourceToggle;
    QPlainTextEdit* m_editor;
    QLabel* m_source;
    QLabel* m_prose;
    QWidget* m_links;
    QLabel* m_notice;
    QPushButton* m_reload;
};
