// monwickd's list of polled queues.
#include "service/monwickd/PolledList.h"


namespace orvan::monwick {

std::size_t PolledList::Replace(const std::vector<svc::SupportedQueue>& queues) {
    const std::size_t listed =
        queues.size() < static_cast<std::size_t>(kListCapacity) ? queues.size() : kListCapacity;
    std::lock_guard<std::mutex> hold(mutex_);
    for (std::size_t i = 0; i < listed; ++i) {
        PolledPrinter& record = our_[i];
        store::StoreText(record.name, queues[i].name);
        store::StoreText(record.product, queues[i].product);
        record.index = static_cast<std::int32_t>(i);
    }
    our_[0].count = static_cast<std::int32_t>(listed);
    return queues.size() - listed;
}

std::vector<AgentJob> PolledList::ClaimIdle() {
    std::vector<AgentJob> jobs;
    std::lock_guard<std::mutex> hold(mutex_);
    for (int i = 0; i < our_[0].count; ++i) {
        PolledPrinter& record = our_[i];
        if (record.busy.load() == 1) continue;
        record.busy.store(1);
        jobs.push_back(AgentJob{std::string(store::FieldText(record.name)), record.index});
    }
    return jobs;
}

void PolledList::Release(int index) {
    if (index < 0 || index >= kListCapacity) return;
    our_[static_cast<std::size_t>(index)].busy.store(0);
}

int PolledList::count() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return our_[0].count;
}

void ListQueues(PolledList& list, const std::vector<svc::SupportedQueue>& queues,
                std::FILE* errors) {
    if (list.Replace(queues) == 0) return;
    std::fprintf(errors,
                 "[monwickd] findSupported() more than %d supported queues; "
                 "only the first %d are polled\n",
                 kListCapacity, kListCapacity);
}

void findSupported(PolledList& list) {
    // One more than fits tells whether any were left out.
    ListQueues(list, svc::ListSupportedQueues(kListCapacity + 1, &list.ppds()), stderr);
}

}  // namespace orvan::monwick
