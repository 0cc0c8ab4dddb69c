// monwickd's walk over the CUPS queues.
#include "service/monwickd/QueueWalk.h"

#include <cstring>

#include "common/ChildProcess.h"
#include "service/monwickd/PolledList.h"

namespace orvan::monwickd {

// Runs the walk as a child process, with the remembered PPDs as its input, and turns its output
// into either an answer or a one-line reason. The checks go from the child's start to the content
// of its bytes, so `ppds` is updated only in the last branch.
WalkResult WalkQueues(PpdProductCache& ppds, const std::string& program,
                      std::chrono::milliseconds timeout) {
    WalkResult result;
    std::string request = EncodeWalkPpds(ppds.Entries());
    // Remembered PPDs too big for one message are all left out, so the walk still runs, only
    // without them.
    if (request.size() > kMaxWalkMessageBytes) request = EncodeWalkPpds({});
    const ChildOutput out = RunProgram({program, std::to_string(kListCapacity + 1)}, request,
                                       timeout, kMaxWalkMessageBytes);
    if (!out.started) {
        result.why = std::string("cannot start it: ") + std::strerror(out.startError);
    } else if (out.overflowed) {
        result.why = "its answer is too long";
    } else if (!out.ended) {
        result.why = "no answer in time";
    } else if (auto answer = DecodeWalkAnswer(out.bytes, &result.why); !answer) {
        result.why = "its answer is refused: " + result.why;
    } else if (answer->failure) {
        result.why = answer->failure->Message();
        result.printSystemUnreachable = answer->failure->kind != WalkError::Kind::kRequestFailed;
    } else {
        // Takes the PPDs out of the answer before it is handed on: the caller gets the answer
        // without them.
        ppds.Finish(std::move(answer->ppds), true);
        result.answer = std::move(answer);
    }
    return result;
}

}  // namespace orvan::monwickd
