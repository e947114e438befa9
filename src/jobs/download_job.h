// What the application needs of a download job: its status record and the operations the user
// triggers. GameDownloadJob is the real job; orchestration tests drive scripted stand-ins.
#pragma once

#include <memory>
#include <optional>

#include "jobs/download_status.h"

class DownloadJob {
  public:
    virtual ~DownloadJob() = default;

    // Starts the worker; false when it could not start (the status says why).
    virtual bool start_download() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Returns once the worker has stopped or its bounded wait ran out; the state is "cancelled",
    // or "cancelling" until a worker that did not stop in time has finished the cancel itself.
    virtual void cancel() = 0;
    // Asks the server for the file's length on a thread of its own.
    virtual void get_game_size_async() = 0;
    // timeout in seconds, none for no limit. True only when the size check finished in time
    // without an error.
    virtual bool wait_for_size(std::optional<double> timeout = std::nullopt) = 0;

    // Shared with the worker and post-processing, read by the UI every frame.
    const std::shared_ptr<DownloadStatus> status = std::make_shared<DownloadStatus>();
};
