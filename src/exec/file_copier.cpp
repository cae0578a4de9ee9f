#include "exec/file_copier.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/path.h"
#include "platform/system_info.h"

namespace exec {

unsigned default_copy_jobs() {
    return std::min(8u, std::max(1u, platform::processor_count()));
}

namespace {

// Keeps the events of a context for the file being copied, to be handed on later.
class Recorder : public EventSink {
public:
    std::vector<Event>* into = nullptr;
    void on_event(const Event& event) override { into->push_back(event); }
};

// A destination as the file system tells names apart: letter case counts on POSIX only.
std::string destination_key(const std::string& path) {
#ifdef _WIN32
    std::string key = path;
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
#else
    return path;
#endif
}

}  // namespace

// The parts of a file's copy that are the same on whichever thread they run.
struct FileWork {
    /// The copy up to its first try: the whole copy, unless the destination is in use.
    static CopyTry first_try(const FileJob& job, const FolderCheck& checked, FileCopyState& state,
                             const RunContext& context, CopyRoutines& routines) {
        if (job.kind == FileJob::Kind::files_entry && job.folder.empty()) {
            // An empty folder would put the copy at the top of the file system.
            context.engine().RecordError(std::string("the target folder is empty"));
            return CopyTry::failed;
        }
        state.listed_file = job.listed_file;
        state.as_link = job.as_link;
        return routines.copy_first_try(job.source, job.folder, job.destination, checked, state);
    }

    /// After the copy: a file that is not in place is a failed step of the run.
    static void finished(FileCopier& copier, const FileJob& job, bool copied,
                         const RunContext& context) {
        if (copied)
            return;
        // A copy abandoned for a stop is no failure of the file: the run ends there.
        if (context.stop_requested()) {
            if (job.kind == FileJob::Kind::files_entry)
                copier.entry_failed_while_stopping_ = true;
            return;
        }
        std::string error = context.engine().ErrorText();
        if (job.kind == FileJob::Kind::files_entry) {
            Event failed;
            failed.type = EventType::entry_failed;
            failed.source = job.source;
            failed.folder = job.folder;
            failed.error = error;
            context.report(std::move(failed));
        } else {
            // The copy's own lines tell why; this one tells which file, as the ERROR block of
            // a copy files entry does.
            Event warning;
            warning.type = EventType::warning;
            warning.source = job.source;
            warning.text = "unable to copy file " + job.source + " to " + job.destination;
            context.report(std::move(warning));
        }
        std::string hint = context.relative_path_hint(job.source);
        if (!hint.empty()) {
            Event relative;
            relative.type = EventType::warning;
            relative.source = job.source;
            relative.text = std::move(hint);
            context.report(std::move(relative));
        }
        context.step_failed(job.source, error);
    }
};

// The threads of a parallel copy, and the files given to them in order.
class FileCopier::Pool {
public:
    Pool(FileCopier& copier, unsigned jobs)
        : copier_(copier),
          jobs_(jobs),
          window_(kRunFiles * jobs * 4),
          record_engine_(copier.context_.system()),
          record_context_(copier.context_, record_engine_, recorder_),
          record_routines_(record_context_) {}

    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        work_.notify_all();
        for (auto& worker : workers_)
            worker->thread.join();
    }

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    bool holds(const std::string& key) const { return keys_.count(key) != 0; }
    bool empty() const { return slots_.empty(); }

    void add(FileJob job) {
        make_room();
        Slot& slot = slots_.emplace_back();
        recorder_.into = &slot.events;
        if (job.kind == FileJob::Kind::step) {
            // A step looks at what it needs itself.
            if (!job.source.empty())
                keys_.insert(slot.source_key = destination_key(job.source));
        } else {
            slot.checked = copier_.prepare(job, record_context_, record_routines_);
        }
        if (job.kind != FileJob::Kind::tree_file && !job.destination.empty())
            keys_.insert(slot.key = destination_key(job.destination));
        slot.job = std::move(job);
        if (open_ && (open_->slots.size() == kRunFiles || open_->folder != slot.job.folder))
            publish();
        if (!open_) {
            open_ = std::make_shared<Run>();
            open_->folder = slot.job.folder;
        }
        open_->slots.push_back(&slot);
        hand_on(false);
    }

    void report(Event&& event) {
        make_room();
        Slot& slot = slots_.emplace_back();
        recorder_.into = &slot.events;
        record_context_.report(std::move(event));
        slot.state.store(kDone, std::memory_order_release);
        hand_on(false);
    }

    /// Waits for every file; all their events are out.
    void finish() {
        publish();
        hand_on(true);
    }

private:
    enum State : int {
        kQueued,    // given, not yet copied
        kDone,      // copied (or failed): its events are all there
        kDeferred,  // the destination is in use: the calling thread goes on with it
        kDropped,   // not copied, since the run was asked to stop
        kRetry,     // the system ran short for copies side by side: the calling thread copies it
    };

    struct Slot {
        FileJob job;
        FolderCheck checked;
        FileCopyState copy;
        std::vector<Event> events;
        std::atomic<int> state{kQueued};
        std::string key;         // of a files entry's or a step's destination
        std::string source_key;  // of a step's source
        FileJob::Rest rest;      // of a step
        // Copied by a thread of the pool, not by the calling thread.
        bool by_thread = false;
        // The failure a thread's engine recorded for this file.
        bool failed = false;
        std::string error_text;
        std::uint32_t error_code = 0;
    };

    // Files of one folder, taken by the threads one after the other.
    struct Run {
        std::string folder;
        std::vector<Slot*> slots;
        std::size_t next = 0;  // the first not taken
        unsigned takers = 0;   // threads on it
    };

    // One thread's own engine, context and routines: its events go to the file it copies.
    struct Worker {
        Worker(const RunContext& run, unsigned number)
            : engine(run.system()),
              context(run, engine, recorder),
              routines(context),
              index(number) {
            engine.set_skip_unchanged(run.engine().skip_unchanged());
            engine.set_known_contents(run.engine().known_contents());
        }
        CFileOpEngine engine;
        Recorder recorder;
        RunContext context;
        CopyRoutines routines;
        unsigned index;  // threads from allowed_ on take no more files
        std::thread thread;
    };

    // Keeps the files in memory no further ahead of their events than a few runs a thread.
    void make_room() {
        if (slots_.size() < window_)
            return;
        publish();
        while (slots_.size() >= window_)
            hand_on_front(true);
    }

    // Lets the threads take the run being filled, starting threads as there are files for them.
    void publish() {
        if (!open_)
            return;
        published_files_ += open_->slots.size();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            runs_.push_back(std::move(open_));
        }
        open_.reset();
        work_.notify_all();
        while (workers_.size() < jobs_ && workers_.size() < published_files_ && !no_threads_) {
            auto worker =
                std::make_unique<Worker>(copier_.context_, static_cast<unsigned>(workers_.size()));
            Worker* self = worker.get();
            try {
                worker->thread = std::thread([this, self] { work(*self); });
            } catch (const std::system_error&) {
                // No thread to be had: the files are copied here (help()), or by those there are.
                no_threads_ = true;
                break;
            }
            workers_.push_back(std::move(worker));
        }
    }

    // Hands on the events of the files at the front that are done; with `wait`, of all files.
    void hand_on(bool wait) {
        while (!slots_.empty()) {
            if (!hand_on_front(wait))
                return;
        }
    }

    // Hands on the events of the first file; false when it is not done and `wait` is false.
    bool hand_on_front(bool wait) {
        Slot& slot = slots_.front();
        int state = slot.state.load(std::memory_order_acquire);
        if (state == kQueued) {
            if (!wait)
                return false;
            state = wait_for(slot);
        }
        if (state != kDropped && slot.job.ahead)
            slot.job.ahead();
        if (state == kRetry && !redo_after_shortage_) {
            redo_after_shortage_ = true;
            take_back_later(slot);
        }
        for (const Event& event : slot.events)
            copier_.context_.pass_on(event);
        CFileOpEngine& engine = copier_.context_.engine();
        if (slot.job.kind == FileJob::Kind::step) {
            if (slot.rest)
                slot.rest(copier_.context_, copier_.routines_);
        } else if (state == kRetry) {
            // Copied again here, as the copy of one file after the other would have copied it.
            const FileJob& job = slot.job;
            CopyTry first = FileWork::first_try(job, slot.checked, slot.copy, copier_.context_,
                                                copier_.routines_);
            bool copied = first == CopyTry::done;
            if (first == CopyTry::in_use)
                copied = copier_.routines_.copy_after_in_use(job.source, job.folder,
                                                             job.destination, slot.copy);
            FileWork::finished(copier_, job, copied, copier_.context_);
        } else if (state == kDeferred) {
            // The backup of a destination in use is decided here, in order.
            engine.TakeError(slot.error_text, slot.error_code);
            const FileJob& job = slot.job;
            bool copied = copier_.routines_.copy_after_in_use(job.source, job.folder,
                                                              job.destination, slot.copy);
            FileWork::finished(copier_, job, copied, copier_.context_);
        } else if (slot.failed) {
            // The engine tells the latest failure, as after a copy on this thread.
            engine.TakeError(slot.error_text, slot.error_code);
        }
        if (!slot.key.empty())
            keys_.erase(slot.key);
        if (!slot.source_key.empty())
            keys_.erase(slot.source_key);
        slots_.pop_front();
        return true;
    }

    // A file that a thread copied while an earlier one found the system short of room: one
    // copy after the other would have copied it only after that one, with what room was left
    // then. Its staged copy (in no record yet) is taken back, to be copied again in its turn;
    // true when it is to be. A copy in place already, or a file left alone, stays.
    bool take_back(Slot& slot) {
        auto started = std::find_if(slot.events.begin(), slot.events.end(), [](const Event& e) {
            return e.type == EventType::copy_started;
        });
        if (started == slot.events.end())
            return false;
        for (auto it = started; it != slot.events.end(); ++it) {
            if (it->type != EventType::file_copied)
                continue;
            if (it->staged.empty())
                return false;
            copier_.context_.system().remove_file(it->staged);
        }
        slot.events.erase(started, slot.events.end());
        slot.copy.backup.clear();
        slot.copy.before_known = true;
        slot.failed = false;
        return true;
    }

    // The first file short of room is copied again in its turn: every later file that threads
    // copied meanwhile is taken back first (once the threads are done with theirs), so that the
    // room is what one copy after the other would have left it.
    void take_back_later(Slot& first) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            draining_ = true;
            done_.wait(lock, [&] {
                return std::none_of(slots_.begin(), slots_.end(), [](const Slot& s) {
                    return s.by_thread && s.state.load(std::memory_order_acquire) == kQueued;
                });
            });
            draining_ = false;
        }
        for (Slot& later : slots_) {
            // A step of an undo is no copy of a file of the task: it stays as it went.
            if (&later != &first && later.by_thread && later.job.kind != FileJob::Kind::step &&
                later.state.load(std::memory_order_acquire) == kDone && take_back(later))
                later.state.store(kRetry, std::memory_order_release);
        }
    }

    int wait_for(Slot& slot) {
        if (workers_.empty() || allowed_.load() == 0)
            help();
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_for_ = &slot;
        done_.wait(lock, [&] { return slot.state.load(std::memory_order_acquire) != kQueued; });
        waiting_for_ = nullptr;
        return slot.state.load(std::memory_order_acquire);
    }

    // Without threads, the calling thread copies what was handed out, in order.
    void help() {
        if (!own_)
            own_ = std::make_unique<Worker>(copier_.context_, 0);
        std::shared_ptr<Run> current;
        for (;;) {
            Slot* slot = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot = take(current);
            }
            if (slot == nullptr)
                return;
            slot->state.store(copy(*own_, *slot), std::memory_order_release);
        }
    }

    void work(Worker& worker) {
        std::shared_ptr<Run> current;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Slot* slot = worker.index < allowed_.load() ? take(current) : nullptr;
            if (slot == nullptr) {
                if (closing_)
                    return;
                work_.wait(lock);
                continue;
            }
            slot->by_thread = true;
            lock.unlock();
            int state = copy(worker, *slot);
            lock.lock();
            slot->state.store(state, std::memory_order_release);
            if (waiting_for_ == slot || draining_)
                done_.notify_all();
        }
    }

    bool short_of_room(Worker& worker, std::uint32_t code) const {
        platform::Condition why = worker.context.system().condition(code);
        return why == platform::Condition::too_many_open || why == platform::Condition::disk_full;
    }

    // No thread takes another file: the calling thread copies the rest, one after the other.
    void back_off() { allowed_.store(0); }

    // The next file for a thread (under the lock): the next of its run, else the first of a run
    // that nobody has taken, else one of the run with the most files left.
    Slot* take(std::shared_ptr<Run>& current) {
        if (current && current->next < current->slots.size())
            return current->slots[current->next++];
        if (current) {
            --current->takers;
            current.reset();
        }
        while (!runs_.empty() && runs_.front()->next == runs_.front()->slots.size())
            runs_.pop_front();
        std::shared_ptr<Run> best;
        for (const std::shared_ptr<Run>& run : runs_) {
            std::size_t left = run->slots.size() - run->next;
            if (left == 0)
                continue;
            if (run->takers == 0) {
                best = run;
                break;
            }
            if (!best || left > best->slots.size() - best->next)
                best = run;
        }
        if (!best)
            return nullptr;
        current = best;
        ++current->takers;
        return current->slots[current->next++];
    }

    // One file's copy on a thread; its state afterwards.
    int copy(Worker& worker, Slot& slot) {
        if (worker.context.stop_requested()) {
            // Not started: only the folders made for it are told.
            slot.events.erase(std::remove_if(slot.events.begin(), slot.events.end(),
                                             [](const Event& event) {
                                                 return event.type == EventType::files_entry;
                                             }),
                              slot.events.end());
            return kDropped;
        }
        worker.recorder.into = &slot.events;
        if (slot.job.kind == FileJob::Kind::step) {
            slot.rest = slot.job.step(worker.context, worker.routines);
            return kDone;
        }
        const std::size_t before = slot.events.size();
        CopyTry first =
            FileWork::first_try(slot.job, slot.checked, slot.copy, worker.context, worker.routines);
        if (first != CopyTry::done) {
            slot.error_text = worker.engine.ErrorText();
            slot.error_code = worker.engine.ErrorCode();
        }
        if (first == CopyTry::failed && short_of_room(worker, slot.error_code)) {
            // Copies side by side hold more descriptors and more room than one does: a file
            // that failed for want of either is copied again by the calling thread, in its
            // turn, and the copies go on with fewer threads. Its try is forgotten from the
            // copy on: what went before it (a read-only flag cleared) stays, as it happened.
            auto tried = std::find_if(
                slot.events.begin() + static_cast<std::ptrdiff_t>(before), slot.events.end(),
                [](const Event& event) { return event.type == EventType::copy_started; });
            slot.events.erase(tried, slot.events.end());
            slot.copy.backup.clear();
            slot.copy.before_known = true;
            back_off();
            return kRetry;
        }
        if (first == CopyTry::in_use)
            return kDeferred;
        bool copied = first == CopyTry::done;
        FileWork::finished(copier_, slot.job, copied, worker.context);
        slot.failed = !copied;
        return kDone;
    }

    FileCopier& copier_;
    const unsigned jobs_;
    const std::size_t window_;

    // The calling thread's: the files in order, the run being filled, the events of the steps
    // it takes for a file before the file goes out.
    std::deque<Slot> slots_;
    std::shared_ptr<Run> open_;
    std::unordered_set<std::string> keys_;
    std::size_t published_files_ = 0;
    CFileOpEngine record_engine_;
    Recorder recorder_;
    RunContext record_context_;
    CopyRoutines record_routines_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::unique_ptr<Worker> own_;
    bool no_threads_ = false;

    // Shared with the threads, under the mutex.
    std::mutex mutex_;
    std::condition_variable work_;  // a run was published, or the pool closes
    std::condition_variable done_;  // the file the calling thread waits for is done
    std::deque<std::shared_ptr<Run>> runs_;
    Slot* waiting_for_ = nullptr;
    bool closing_ = false;
    // The threads that may take files: none after the system ran short of descriptors or room.
    std::atomic<unsigned> allowed_{jobs_};
    // A file was copied again for want of room: the files after it that threads copied are too.
    bool redo_after_shortage_ = false;
    // The calling thread waits for every file the threads have taken (under the lock).
    bool draining_ = false;
};

FileCopier::FileCopier(const RunContext& context, unsigned jobs)
    : context_(context), routines_(context), jobs_(std::max(1u, jobs)) {}

FileCopier::~FileCopier() {
    finish();
}

void FileCopier::add(FileJob job) {
    if (job.kind == FileJob::Kind::files_entry && !job.folder.empty()) {
        platform::PathParts parts = platform::split_path(job.source);
        job.destination = platform::concat_strings(job.folder, std::string(1, platform::kSeparator),
                                                   parts.file_name, parts.ext);
    }
    bool after_staged = follows_staged(job);
    if (jobs_ == 1 || after_staged || waits_for_all(job)) {
        // Every earlier file's events come first.
        if (pool_)
            pool_->finish();
        // A copy onto a staged copy's destination, or from it, finds it in place.
        if (after_staged || follows_staged(job))
            context_.commit_staged();
        copy_here(job);
        return;
    }
    if (!pool_)
        pool_ = std::make_unique<Pool>(*this, jobs_);
    pool_->add(std::move(job));
}

void FileCopier::report(Event&& event) {
    if (pool_ && !pool_->empty()) {
        pool_->report(std::move(event));
    } else {
        context_.report(std::move(event));
    }
}

void FileCopier::finish() {
    if (pool_)
        pool_->finish();
}

bool FileCopier::holds(const std::string& path) const {
    return pool_ && !path.empty() && pool_->holds(destination_key(path));
}

bool FileCopier::follows_staged(const FileJob& job) const {
    Journal* journal = context_.journal();
    if (journal == nullptr || job.kind != FileJob::Kind::files_entry || job.folder.empty())
        return false;
    return journal->is_staged(job.destination) || journal->is_staged(job.source);
}

bool FileCopier::waits_for_all(const FileJob& job) const {
    if (job.kind == FileJob::Kind::tree_file)
        return job.below_backup;
    if (job.kind == FileJob::Kind::step)
        return holds(job.destination) || holds(job.source);
    return pool_ && !job.folder.empty() && pool_->holds(destination_key(job.destination));
}

void FileCopier::copy_here(FileJob& job) {
    if (job.kind == FileJob::Kind::step) {
        if (job.ahead)
            job.ahead();
        FileJob::Rest rest = job.step(context_, routines_);
        if (rest)
            rest(context_, routines_);
        return;
    }
    FolderCheck checked = prepare(job, context_, routines_);
    FileCopyState state;
    CopyTry first = FileWork::first_try(job, checked, state, context_, routines_);
    bool copied = first == CopyTry::done;
    if (first == CopyTry::in_use)
        copied = routines_.copy_after_in_use(job.source, job.folder, job.destination, state);
    FileWork::finished(*this, job, copied, context_);
}

FolderCheck FileCopier::prepare(FileJob& job, const RunContext& context, CopyRoutines& routines) {
    if (job.kind == FileJob::Kind::files_entry) {
        Event started;
        started.type = EventType::files_entry;
        started.source = job.source;
        started.folder = job.folder;
        context.report(std::move(started));
        if (job.folder.empty())
            return FolderCheck();
    }
    if (!known_folder_.empty() && job.folder == known_folder_) {
        FolderCheck known;
        known.done = true;
        known.kind = platform::PathKind::folder;
        known.made = known_folder_made_;
        return known;
    }
    FolderCheck checked = routines.check_folder(job.folder, job.destination);
    // Only a tree's files trust a folder made for them to hold nothing: the entries of a copy
    // files task may share a name, and a file in use is moved to backup into a folder of the
    // tree named so.
    checked.made = checked.made && job.kind == FileJob::Kind::tree_file && !job.below_backup;
    bool folder_now = checked.made || checked.kind == platform::PathKind::folder ||
                      context.system().probe(job.folder).kind == platform::PathKind::folder;
    if (folder_now) {
        known_folder_ = job.folder;
        known_folder_made_ = checked.made;
    } else {
        known_folder_.clear();
    }
    return checked;
}

}  // namespace exec
