#include "Downloads/DownloadSavePresenter.h"

#include "Core/Async.h"
#include "Core/QuillmarError.h"
#include "Downloads/DownloadFolderStore.h"
#include "Downloads/SaveCopy.h"

#include <QFileDialog>
#include <QFileInfo>

DownloadSavePresenter::DownloadSavePresenter(Binding binding, QObject *parent)
    : QObject(parent), m_binding(std::move(binding))
{}

DownloadSavePresenter::~DownloadSavePresenter()
{
    delete m_panel;
}

void DownloadSavePresenter::presentedChanged()
{
    const auto source = m_binding.source();
    if (!m_binding.presented() || m_panelActive || source.isEmpty())
        return;
    m_panelActive = true;
    m_source = source;
    // A window of its own, not a sheet of the screen: the screen stays usable while it is open.
    m_panel = new QFileDialog(nullptr, tr("Save Download"));
    m_panel->setAttribute(Qt::WA_DeleteOnClose);
    m_panel->setAcceptMode(QFileDialog::AcceptSave);
    m_panel->setFileMode(QFileDialog::AnyFile);
    m_panel->setWindowModality(Qt::NonModal);
    if (const auto folder = DownloadFolderStore::initialDirectory())
        m_panel->setDirectory(*folder);
    m_panel->selectFile(QFileInfo(source).fileName());
    connect(m_panel, &QFileDialog::finished, this, &DownloadSavePresenter::finish);
    m_panel->show();
}

void DownloadSavePresenter::finish(int result)
{
    const auto files = m_panel ? m_panel->selectedFiles() : QStringList();
    if (result != QDialog::Accepted || files.isEmpty()) {
        close();
        return;
    }
    auto save = [](QPointer<DownloadSavePresenter> self, QString source, QString destination) -> QCoro::Task<void> {
        QString saved;
        QString failure;
        try {
            saved = co_await saveDownload(source, destination);
        } catch (const std::exception &error) {
            failure = describeError(error);
        }
        if (!self)
            co_return;
        if (failure.isEmpty())
            self->m_binding.succeeded(saved);
        else
            self->m_binding.failed(failure);
        self->close();
    };
    detach(save(QPointer<DownloadSavePresenter>(this), m_source, files.first()));
}

void DownloadSavePresenter::close()
{
    m_panelActive = false;
    m_binding.setPresented(false);
}
