#include "PlainPageView.h"

#include "WindowPalette.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

PlainPageView::PlainPageView(const PageDocument& page, QWidget* parent) : QWidget(parent), m_page(page) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 22, 28, 18);
    column->setSpacing(8);
    auto* title = new QLabel(page.name, this);
    QFont font;
    font.setPixelSize(20);
    font.setWeight(QFont::Bold);
    title->setFont(font);
    title->setTextFormat(Qt::PlainText);
    column->addWidget(title);
    if (!page.description.isEmpty()) {
        auto* description = new QLabel(page.description, this);
        description->setTextFormat(Qt::PlainText);
        description->setWordWrap(true);
        QPalette p = description->palette();
        p.setColor(QPalette::WindowText, WindowPalette::ink2());
        description->setPalette(p);
        column->addWidget(description);
    }
    auto* body = new QPlainTextEdit(page.body.trimmed(), this);
    body->setReadOnly(true);
    body->setFrameShape(QFrame::NoFrame);
    column->addWidget(body, 1);
}
