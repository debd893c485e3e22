#include "updater/CheckFilesWorker.h"

void CheckFilesWorker::setInputs(const Inputs &inputs)
{
    m_inputs = inputs;
}

FileList::DownloadList CheckFilesWorker::takeDownloadList()
{
    return succeeded() ? std::exchange(m_downloadList, {}) : FileList::DownloadList{};
}

void CheckFilesWorker::Event_Run()
{
    CheckFiles();
}

void CheckFilesWorker::CheckFiles()
{
}
