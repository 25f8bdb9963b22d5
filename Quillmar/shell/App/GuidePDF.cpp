#include "App/GuidePDF.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QSplitter>
#include <QTreeView>

GuidePDF::GuidePDF(const QUrl &url, QWidget *parent)
    : QWidget(parent), m_url(url), m_document(new QPdfDocument(this)), m_view(new QPdfView),
      m_bookmarks(new QPdfBookmarkModel(this)), m_contents(new QTreeView)
{
    // A file that is not a readable PDF leaves the document without pages: the viewer stays empty.
    m_document->load(url.toLocalFile());

    m_view->setDocument(m_document);
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);

    m_bookmarks->setDocument(m_document);
    m_contents->setObjectName(QStringLiteral("guideContents"));
    m_contents->setModel(m_bookmarks);
    m_contents->setHeaderHidden(true);
    m_contents->setRootIsDecorated(false);
    m_contents->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_contents->expandAll();
    // One click goes to the chapter, as a link does; Return on the keyboard too.
    const auto jump = [this](const QModelIndex &index) {
        const int page = index.data(int(QPdfBookmarkModel::Role::Page)).toInt();
        const QPointF location = index.data(int(QPdfBookmarkModel::Role::Location)).toPointF();
        m_view->pageNavigator()->jump(page, location);
    };
    connect(m_contents, &QTreeView::clicked, this, jump);
    connect(m_contents, &QTreeView::activated, this, jump);
    m_contents->setVisible(m_bookmarks->rowCount() > 0);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(m_contents);
    splitter->addWidget(m_view);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({200, 600});

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
}
