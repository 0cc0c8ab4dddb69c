// The orvan backend's job: report the toner to cupsd, run the real backend,
// report again.
#pragma once

namespace orvan::backend {

// Runs one job for cupsd's backend arguments (`argc` 6 or 7: device URI as
// argv[0], job id, user, title, copies, options, optional file) and the
// environment cupsd sets (DEVICE_URI, PRINTER, CUPS_SERVERBIN). Returns
// only when the job could not be handed to a real backend (bad URI or
// scheme, reported as an "ERROR:" message), with the exit status to use;
// otherwise ends the process the way the real backend ended.
int RunWrappedJob(int argc, char* argv[]);

}  // namespace orvan::backend
