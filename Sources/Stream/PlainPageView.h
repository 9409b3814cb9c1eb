#pragma once

#include "PageDocument.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;

// A People or Projects page as plain text until the page views land.
class PlainPageView : public QWidget {
    Q_OBJECT
public:
    explicit PlainPageView(const PageDocument& page, QWidget* parent = nullptr);
    const PageDocument& page() const { return m_page; }

private:
    PageDocument m_page;
};
