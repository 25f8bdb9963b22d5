#pragma once

#include <QUrl>
#include <QWidget>

class QPdfBookmarkModel;
class QPdfDocument;
class QPdfView;
class QTreeView;

// The guide's pages, scaled to the width of the view and laid out one after another, with the
// document's contents beside them: the viewer follows no links inside pages, so the contents list is
// how the guide's table of contents is reached.
class GuidePDF : public QWidget
{
    Q_OBJECT

public:
    explicit GuidePDF(const QUrl &url, QWidget *parent = nullptr);

    QUrl url() const { return m_url; }
    QPdfDocument *document() const { return m_document; }
    QPdfView *view() const { return m_view; }
    // Shown only when the document has contents.
    QTreeView *contents() const { return m_contents; }

private:
    const QUrl m_url;
    QPdfDocument *m_document;
    QPdfView *m_view;
    QPdfBookmarkModel *m_bookmarks;
    QTreeView *m_contents;
};
