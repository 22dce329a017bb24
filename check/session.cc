#include "check/session.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <system_error>
#include <map>
#include <mutex>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <new>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "check/bound_input.h"
#include "check/c_lexer.h"
#include "check/glob.h"
#include "check/selection.h"
#include "platform/binary_file.h"
#include "platform/directory_walk.h"
#include "platform/dos_path.h"
#include "platform/random.h"
#include "platform/text_stream.h"
#include "platform/whole_file.h"
#include "string_store/string_store.h"

namespace check {

unsigned default_jobs(platform::host& os) {
    const unsigned n = os.usable_cpus();
    return n ? n : 1;
}

namespace {

// Threads started once and given one job after another: a run's name
// resolution goes in dozens of short rounds, and starting threads for each
// round cost more than some rounds. run(n, job) calls job(t, i) for every
// i in [0, n), t being the number of the thread (0: the caller's), and
// then, if given, last(t) on each thread once no job is left for it. A
// failure on a thread (out of memory) is thrown again on the caller's once
// every thread has stopped; a thread that cannot be started leaves its
// share to the others.
class thread_pool {
public:
    using job_fn = std::function<void(unsigned, std::size_t)>;
    using last_fn = std::function<void(unsigned)>;
    explicit thread_pool(unsigned threads) {
        for (unsigned t = 1; t < threads; ++t) {
            try {
                threads_.emplace_back([this, t] { serve(t); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~thread_pool() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& th : threads_) th.join();
    }
    unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }
    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    // chunk: indices a thread takes at a time, where each job is small.
    void run(std::size_t n, const job_fn& job, std::size_t chunk = 1, const last_fn* last = nullptr) {
        if (n == 0 && !last) return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            job_ = &job;
            last_ = last;
            n_ = n;
            chunk_ = chunk ? chunk : 1;
            next_ = 0;
            busy_ = threads_.size();
            ++round_;
        }
        if (!threads_.empty()) wake_.notify_all();
        work(0);
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait(hold, [this] { return busy_ == 0; });
        job_ = nullptr;
        last_ = nullptr;
        if (failure_) {
            const std::exception_ptr f = failure_;
            failure_ = nullptr;
            std::rethrow_exception(f);
        }
    }

private:
    void serve(unsigned t) {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [&] { return stopping_ || round_ != seen; });
                if (stopping_) return;
                seen = round_;
            }
            work(t);
            std::lock_guard<std::mutex> hold(lock_);
            if (--busy_ == 0) done_.notify_one();
        }
    }
    void work(unsigned t) {
        try {
            for (std::size_t i; (i = next_.fetch_add(chunk_)) < n_;)
                for (const std::size_t end = std::min(n_, i + chunk_); i < end; ++i) (*job_)(t, i);
            if (last_) (*last_)(t);
        } catch (...) {
            std::lock_guard<std::mutex> hold(lock_);
            if (!failure_) failure_ = std::current_exception();
            next_ = n_;
        }
    }

    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable wake_, done_;
    const job_fn* job_ = nullptr;
    const last_fn* last_ = nullptr;
    std::size_t n_ = 0, chunk_ = 1;
    std::atomic<std::size_t> next_{0};
    std::size_t busy_ = 0;
    std::uint64_t round_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
};

}  // namespace

// What one source gave; its path is paths[] of the same number.
struct session::source {
    file_scan scan;
    findings_part named;              // the calls judged once the names were known
    std::string read_error;           // not empty: it could not be read
    std::vector<std::uint32_t> defines;   // hashes of the names it defines (updates)
    std::vector<std::uint64_t> reached;   // hashes of the names its calls looked up (updates)
    std::optional<std::string> buffer;    // the bytes an update gave, in place of the disk's
    std::uint64_t size = 0;               // bytes, when it was scanned
};

struct session::state {
    std::unique_ptr<checker> rules;
    thread_pool* pool = nullptr;  // a whole check's threads, while it runs
    std::vector<std::unique_ptr<constant_table>> readers;  // reading names, for the threads past the first
    bool readers_current = false;  // names has not changed since they were made
    std::vector<std::string> paths;  // sources by number
    // Each made by a thread of the whole check: 55,000 records made in one
    // go by one thread cost it 20 ms of first touches.
    std::vector<std::unique_ptr<source>> sources;
    source& source_at(std::size_t i) { return *sources[i]; }
    const source& source_at(std::size_t i) const { return *sources[i]; }
    std::vector<std::unique_ptr<worker>> workers;
    std::unique_ptr<constant_table> names;
    std::unordered_set<std::string> wanted;  // the names entered into the table
    std::vector<std::string> asked;          // names a query wants looked up, no call having reached them
    // Which files define a name: hash, file, in buckets by the hash's top
    // bits (one list per worker, bucketed in parallel), and what updates added.
    struct name_index {
        static constexpr unsigned BITS = 16;
        struct entry {
            std::uint32_t hash, file;
        };
        std::unique_ptr<entry[]> entries;   // by the hash's top BITS bits, in room not zeroed first
        std::vector<std::uint32_t> starts;  // bucket b is [starts[b], starts[b + 1])
        void build(chunked_list<std::pair<std::uint32_t, std::uint32_t>>& from) {
            const std::size_t n = from.size();
            starts.assign((1u << BITS) + 1, 0);
            for (std::size_t i = 0; i < n; ++i) ++starts[(from[i].first >> (32 - BITS)) + 1];
            for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
            entries.reset(new entry[n]);
            std::vector<std::uint32_t> at(starts.begin(), starts.end() - 1);
            // The list's chunks go back as they are read (the kernel's run to 40 MB).
            from.drain([&](const std::pair<std::uint32_t, std::uint32_t>& e) {
                entries[at[e.first >> (32 - BITS)]++] = {e.first, e.second};
            });
        }
        template <typename Each>
        void find(std::uint32_t h, Each each) const {
            if (starts.empty()) return;
            const std::uint32_t b = h >> (32 - BITS);
            for (std::uint32_t k = starts[b]; k < starts[b + 1]; ++k)
                if (entries[k].hash == h) each(entries[k].file);
        }
    };
    std::vector<name_index> defined;
    name_filter filter;
    std::vector<const std::vector<definition>*> kept_of;  // by file: what its scan kept (nullptr: nothing)
    std::vector<std::pair<std::uint32_t, std::uint32_t>> defined_later;  // by updates
    std::vector<findings_part> string_parts;  // one per binding
    // Output order: (is string file, index) sorted by path.
    std::vector<std::pair<bool, std::uint32_t>> order;
    // Uses per file number and text number, for updates.
    std::vector<std::uint32_t> use_count;  // FILE_COUNT * (MAX_TEXT_NO + 1)
    // Sources by path, made when first asked for: a whole check from the
    // command line never asks, and 55,000 paths cost a hash table's worth.
    mutable std::unordered_map<std::string, std::uint32_t> path_index;
    mutable bool paths_indexed = false;
    std::unordered_map<std::string, std::uint32_t>& by_path() const {
        if (!paths_indexed) {
            path_index.clear();
            for (std::size_t i = 0; i < paths.size(); ++i) path_index[paths[i]] = static_cast<std::uint32_t>(i);
            paths_indexed = true;
        }
        return path_index;
    }
    // A partial run's choice (empty: every file is reported on), and the
    // findings drop_findings() took out.
    bool partial = false;
    std::vector<bool> reported;                          // by source
    std::set<std::pair<std::uint64_t, std::uint64_t>> chosen_ids;  // device, inode of each chosen file
    std::unordered_set<const finding*> dropped;
};

namespace {

// Why the store could not open a string file, in words.
std::string store_reason(const string_store::store_error& e) {
    if (e.kind == string_store::store_error::not_regular) return "not a regular file";
    if (e.kind == string_store::store_error::out_of_memory) return "out of memory";
    if (e.system) return platform::reason(e.system);
    return "it cannot be opened";
}

// Whether the bytes may define one of the names: they spell it somewhere,
// or hold a backslash (a splice may split a name). The name index goes by
// 32-bit hashes, and on a tree the size of the kernel's a few of them
// collide with names in register headers of many megabytes: such a file is
// looked at this way before it is scanned again.
bool may_define_any(std::string_view bytes, const std::unordered_set<std::string_view>& names) {
    if (bytes.empty()) return false;  // nothing read: memchr wants a real pointer
    if (std::memchr(bytes.data(), '\\', bytes.size())) return true;
    const char* const end = bytes.data() + bytes.size();
    for (const std::string_view n : names)
        if (find_word(bytes.data(), end, n) != end) return true;
    return false;
}

// The name table for each of a pool's threads: the first thread's is the
// table itself, the others' tables that read its definitions (a table
// remembers values as it goes, so threads cannot share one). They are made
// before any thread evaluates, and kept while current says the table has
// not changed since.
std::vector<constant_table*> tables_for(thread_pool& pool, constant_table& names,
                                        std::vector<std::unique_ptr<constant_table>>& readers, bool& current) {
    const unsigned threads = pool.size();
    if (!current || readers.size() < threads) {
        if (readers.size() < threads) readers.resize(threads);
        // An earlier one's values are freed on the thread that replaces it.
        pool.run(threads - 1, [&](unsigned, std::size_t k) { readers[k + 1] = constant_table::reading(names); });
        current = true;
    }
    std::vector<constant_table*> tables(threads, &names);
    for (unsigned t = 1; t < threads; ++t) tables[t] = readers[t].get();
    return tables;
}

// A ".h" (or ".H") file.
bool is_header(std::string_view path) {
    return path.size() >= 2 && path[path.size() - 2] == '.' && (path.back() == 'h' || path.back() == 'H');
}

std::string plural(std::uint64_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

}  // namespace

session::session(platform::host& os, session_options opts, std::function<void(const std::string&)> say)
    : os_(os), opts_(std::move(opts)), say_(std::move(say)), st_(std::make_unique<state>()) {
    if (opts_.roots.empty()) opts_.roots.push_back(".");
    jobs_ = opts_.jobs ? opts_.jobs : default_jobs(os_);
}

session::~session() = default;

void session::bind(std::int16_t file_no, const std::string& name) { binds_.emplace_back(file_no, name); }
void session::bind(bound_file file) { given_.push_back(std::move(file)); }
void session::bind_default() { default_binding_ = true; }

const std::vector<bound_file>& session::bindings() const {
    static const std::vector<bound_file> none;
    return st_->rules ? st_->rules->bindings() : none;
}

std::vector<std::string> session::source_paths() const {
    return st_->paths;
}

// The string files: what bind() named, or the classic default, read whole.
void session::load_bindings() {
    platform::path_lookup paths{os_};
    platform::binary_files files{paths};
    platform::random_source random;
    string_store::store store{files, random};

    std::vector<std::pair<std::int16_t, std::string>> binds = binds_;
    std::vector<bound_file> bound = given_;
    if (binds.empty() && given_.empty() && default_binding_) {
        platform::text_reader cfg;
        if (cfg.open(paths, "STR_MOD.CFG", true)) {  // a regular file only: a FIFO would never end
            // As vordax does: line 2 is the string file directory, MODS.STR follows it directly.
            std::string_view line;
            std::string dir;
            if (cfg.read_line(line) && cfg.read_line(line)) dir = std::string(line.substr(0, line.find('\0')));
            if (cfg.failed()) {
                say_("cannot read STR_MOD.CFG: " + platform::reason(errno ? errno : EIO));
                totals_.unreadable_files.emplace_back("STR_MOD.CFG", platform::reason(errno ? errno : EIO));
                ++totals_.unreadable;
            } else {
                binds.emplace_back(4, dir + "MODS.STR");
            }
        } else if (errno != ENOENT) {
            // There but not readable: no quiet fall back to ./MODS.STR.
            std::string why = platform::reason(errno);
            if (errno == platform::NOT_REGULAR) {
                struct stat st;
                const std::string host_path = paths.to_host("STR_MOD.CFG");
                why = os_.stat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? platform::reason(EISDIR)
                                                                                   : "not a regular file";
            }
            say_("cannot read STR_MOD.CFG: " + why);
            totals_.unreadable_files.emplace_back("STR_MOD.CFG", why);
            ++totals_.unreadable;
        } else {
            struct stat st;
            const std::string here = paths.to_host("MODS.STR");
            if (os_.stat(here.c_str(), &st) == 0) binds.emplace_back(4, "MODS.STR");
        }
        if (binds.empty() && totals_.unreadable == 0)
            say_("no string file bound: no --bind, no STR_MOD.CFG and no MODS.STR here");
    }
    std::sort(binds.begin(), binds.end());
    for (const auto& [file_no, name] : binds) {
        bound_file b;
        b.file_no = file_no;
        b.path = paths.to_host(name);
        if (b.path.empty()) b.path = name;
        std::string refused;
        const bound_kind kind = read_bound_input(os_, b, refused);
        if (kind == bound_kind::listing) {
            bound.push_back(std::move(b));
            continue;
        }
        if (kind == bound_kind::refused) {
            say_("cannot read string file (file " + std::to_string(file_no) + "): " + refused);
            totals_.unreadable_files.emplace_back(b.path, refused);
            b.readable = false;
            ++totals_.unreadable;
        } else if (store.open_string_file(file_no, nullptr, name.c_str(), 0) != 0) {
            const std::string why = store_reason(store.error());
            say_("cannot read string file " + b.path + " (file " + std::to_string(file_no) + "): " + why);
            totals_.unreadable_files.emplace_back(b.path, why);
            b.readable = false;
            ++totals_.unreadable;
        } else {
            bool read = false;
            try {
                read = store.read_all_strings(file_no, b.texts);
            } catch (const std::bad_alloc&) {
                b.texts = {};
            }
            if (!read) {
                const std::string why = store.error() ? store_reason(store.error()) : std::string("out of memory");
                say_("cannot read string file " + b.path + " (file " + std::to_string(file_no) + "): " + why);
                totals_.unreadable_files.emplace_back(b.path, why);
                b.readable = false;
                b.texts = {};
                ++totals_.unreadable;
            }
        }
        bound.push_back(std::move(b));
    }
    options o;
    o.calls = opts_.calls;
    o.keep_uses = opts_.keep_uses;
    o.keep_for_updates = opts_.keep_for_updates;
    o.defines = opts_.defines;
    o.undefines = opts_.undefines;
    o.levels = opts_.levels;
    o.format_calls = opts_.format_calls;
    st_->rules = std::make_unique<checker>(std::move(o), std::move(bound));
}

void session::check() {
    std::vector<std::string> sources;
    std::vector<platform::walk_error> errors;
    for (const std::string& root : opts_.roots) {
        std::vector<std::string> more = walk_selection(os_, opts_, root, errors, jobs_);
        sources.insert(sources.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    for (const platform::walk_error& e : errors) {
        say_("cannot read " + e.path + ": " + e.reason);
        totals_.unreadable_files.emplace_back(e.path, e.reason);
    }
    totals_.unreadable += errors.size();
    if (opts_.roots.size() > 1) {  // one walk never finds a file twice; several may
        std::set<std::string> seen;
        std::vector<std::string> unique;
        for (std::string& p : sources)
            if (seen.insert(p).second) unique.push_back(std::move(p));
        sources = std::move(unique);
    }
    run(std::move(sources), nullptr);
}

void session::check_sources(const std::vector<std::pair<std::string, std::string>>& sources) {
    std::vector<std::string> paths, bytes;
    for (const auto& [p, b] : sources) {
        paths.push_back(p);
        bytes.push_back(b);
    }
    run(std::move(paths), &bytes);
}

void session::run(std::vector<std::string> paths, const std::vector<std::string>* bytes) {
    load_bindings();
    state& st = *st_;
    const std::size_t total = paths.size();
    st.paths = std::move(paths);
    st.sources.resize(total);  // each made on the threads, below
    st.paths_indexed = false;
    const unsigned threads = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(jobs_, total)));
    for (unsigned k = 0; k < threads; ++k) {
        st.workers.push_back(st.rules->make_worker());
        st.workers.back()->filter = &st.filter;
    }
    thread_pool pool(threads);
    struct in_run {
        state& st;
        ~in_run() { st.pool = nullptr; }
    } const running{st};
    st.pool = &pool;

    const bool progress = os_.is_terminal(2);
    const std::size_t step = std::max<std::size_t>(1, total / 200);
    std::atomic<std::size_t> done{0};
    std::mutex progress_lock;
    std::vector<std::unique_ptr<platform::host>> hosts;
    std::vector<platform::file_buffer> buffers(threads);
    for (unsigned k = 0; k < threads; ++k) hosts.push_back(std::make_unique<platform::host>(os_.ops()));
    // A thread with no file left gives back its read room (one thread would
    // wait on every unmap) and indexes the names its worker met, while the
    // others finish their last files.
    st.defined.clear();
    st.defined.resize(st.workers.size());
    std::vector<char> indexed(st.workers.size(), false);  // by thread: no bits shared
    const thread_pool::last_fn after_scan = [&](unsigned t) {
        buffers[t] = platform::file_buffer();
        st.defined[t].build(st.workers[t]->defined);
        indexed[t] = true;
    };
    // Sources that are not headers first: most calls are in them, so by the
    // time the headers come the filter knows the names the calls use, and
    // the headers keep those definitions instead of being read again later.
    std::vector<std::uint32_t> scan_order(total);
    for (std::size_t i = 0; i < total; ++i) scan_order[i] = static_cast<std::uint32_t>(i);
    std::stable_partition(scan_order.begin(), scan_order.end(),
                          [&](std::uint32_t i) { return !is_header(st.paths[i]); });
    try {
        pool.run(total, [&](unsigned t, std::size_t j) {
            const std::size_t i = scan_order[j];
            st.sources[i] = std::make_unique<source>();
            source& s = st.source_at(i);
            if (bytes) s.buffer = (*bytes)[i];
            worker& w = *st.workers[t];
            const std::size_t defined_before = w.defined.size();
            try {
                std::size_t size = 0;
                std::string why;
                if (s.buffer) {
                    st.rules->scan(static_cast<std::uint32_t>(i), *s.buffer, w, s.scan);
                } else if (platform::read_whole_file(*hosts[t], st.paths[i], buffers[t], size, why)) {
                    s.size = size;
                    st.rules->scan(static_cast<std::uint32_t>(i), std::string_view(buffers[t].data(), size), w, s.scan);
                } else {
                    s.read_error = why;
                }
            } catch (const std::bad_alloc&) {
                buffers[t] = platform::file_buffer();
                s.scan = file_scan();
                s.read_error = "out of memory";
            }
            if (opts_.keep_for_updates)
                for (std::size_t k = defined_before; k < w.defined.size(); ++k) s.defines.push_back(w.defined[k].first);
            const std::size_t n = done.fetch_add(1) + 1;
            if (progress && (n % step == 0 || n == total)) {
                std::lock_guard<std::mutex> hold(progress_lock);
                const std::string line = "\rstrtool check: " + std::to_string(n) + "/" + std::to_string(total) + " files";
                (void)hosts[t]->write_all(2, line.data(), line.size());
            }
        }, 1, &after_scan);
    } catch (...) {
        st.sources.clear();  // none left unmade for a later query to meet
        st.paths.clear();
        throw;
    }
    if (progress && total > 0) (void)os_.write_all(2, "\r\033[K", 4);
    for (std::size_t i = 0; i < total; ++i) {
        const source& s = st.source_at(i);
        if (s.read_error.empty()) continue;
        say_("cannot read " + st.paths[i] + ": " + s.read_error);
        totals_.unreadable_files.emplace_back(st.paths[i], s.read_error);
        ++totals_.unreadable;
    }
    for (std::size_t k = 0; k < st.workers.size(); ++k)  // a thread that could not be started scanned nothing
        if (!indexed[k]) st.defined[k].build(st.workers[k]->defined);
    hosts.clear();
    st.kept_of.assign(total, nullptr);
    for (const auto& w : st.workers)
        for (const kept_definitions& k : w->kept) st.kept_of[k.file] = &k.defs;

    resolve_all();

    // Calls whose arguments use names: with the values found above where
    // they are the tree's; at each call's place where a file has its own
    // definitions or updates need to know which names were reached.
    std::vector<std::uint32_t> one_by_one;
    for (std::size_t i = 0; i < total; ++i)
        if (st.source_at(i).scan.by && (opts_.keep_for_updates || !st.source_at(i).scan.local.empty()))
            one_by_one.push_back(static_cast<std::uint32_t>(i));
    pool.run(
        total,
        [&](unsigned t, std::size_t i) {
            source& s = st.source_at(i);
            if (!s.scan.by || opts_.keep_for_updates || !s.scan.local.empty()) return;
            st.rules->judge_named(static_cast<std::uint32_t>(i), s.scan, nullptr, nullptr, s.named,
                                  &st.workers[t]->used, nullptr);
        },
        64);
    // The tables the argument texts were valued with serve, names unchanged since.
    const std::vector<constant_table*> tables = tables_for(pool, *st.names, st.readers, st.readers_current);
    pool.run(one_by_one.size(), [&](unsigned t, std::size_t k) {
        source& s = st.source_at(one_by_one[k]);
        st.rules->judge_named(one_by_one[k], s.scan, tables[t], &s.scan.local, s.named, &st.workers[t]->used,
                              opts_.keep_for_updates ? &s.reached : nullptr);
    });
    if (opts_.keep_for_updates) {
        st.use_count.assign(static_cast<std::size_t>(FILE_COUNT) * (MAX_TEXT_NO + 1), 0);
        for (const std::unique_ptr<source>& s : st.sources)
            for (const findings_part* p : {&s->scan.direct, &s->named})
                for (const std::uint32_t u : p->used) ++st.use_count[(u >> 16) * (MAX_TEXT_NO + 1) + (u & 0xFFFF)];
    }
    pool.run(total, [&](unsigned, std::size_t i) { apply_notes_of(static_cast<std::uint32_t>(i), true); }, 256);
    string_file_findings();
    rebuild_order();
}

// The file's comments to the checker, on what its calls gave: once on its
// direct part after a scan, and on its named part each time it is judged.
void session::apply_notes_of(std::uint32_t file, bool direct_too) {
    source& s = st_->source_at(file);
    if (direct_too) apply_notes(s.scan.notes, s.scan.direct, false);
    for (noted_comment& n : s.scan.notes) n.used_named = false;
    apply_notes(s.scan.notes, s.named, true);
    const std::size_t before = s.named.items.size();
    note_findings(s.scan.notes, opts_.report_unused_suppressions, s.named);
    if (s.named.items.size() != before) st_->rules->sort(s.named);
}

// Enters into the table the names the calls can reach, file by file only
// where a name is defined, then values each argument text once.
void session::resolve_all() {
    state& st = *st_;
    st.readers_current = false;
    if (!st.names) {
        st.names = std::make_unique<constant_table>(&st.paths);
        for (const auto& [name, value] : opts_.defines) st.names->command_define(name, value);
        for (const std::string& name : opts_.undefines) st.names->command_undefine(name);
    }
    // Outside a whole check (an update, a query) the few names new to the
    // table are looked up on this thread: starting threads would cost more.
    std::optional<thread_pool> own;
    thread_pool* const pool = st.pool ? st.pool : &own.emplace(1);
    const unsigned threads = pool->size();
    // The names the argument texts use, each worker's on a thread; then
    // those of the files' own definitions, the command line's and the queries'.
    std::vector<std::vector<std::string_view>> found(st.workers.size() + 1);
    pool->run(st.workers.size(), [&](unsigned, std::size_t k) {
        const worker& w = *st.workers[k];
        for (std::size_t i = w.valued; i < w.texts.size(); ++i) identifiers_of(*w.texts[i], found[k]);
    });
    std::vector<std::string_view>& more = found.back();
    for (const std::unique_ptr<source>& s : st.sources)
        for (const definition& d : s->scan.local) identifiers_of(d.body, more);
    for (const auto& [name, value] : opts_.defines) identifiers_of(value, more);
    const std::vector<std::string> asked = std::move(st.asked);
    st.asked.clear();
    for (const std::string& n : asked) more.push_back(n);
    std::vector<std::string> delta;
    std::unordered_set<std::string_view> seen;  // a name met again costs no string
    for (const auto& part : found)
        for (const std::string_view n : part)
            if (seen.insert(n).second && st.wanted.emplace(n).second) delta.emplace_back(n);
    while (!delta.empty()) {
        // Where each name is defined: from what the scans kept, or by
        // reading the file again for the names it did not keep. Each file's
        // kept definitions are looked through once, for all its names.
        // The index is asked on the threads, a slice of the names each.
        constexpr std::size_t SLICE = 1024;
        const std::size_t slices = (delta.size() + SLICE - 1) / SLICE;
        std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> hits(slices);  // file, name
        pool->run(slices, [&](unsigned, std::size_t k) {
            for (std::size_t i = k * SLICE; i < delta.size() && i < (k + 1) * SLICE; ++i) {
                const auto h = static_cast<std::uint32_t>(name_hash(delta[i]));
                const std::size_t from = hits[k].size();
                auto hit = [&](std::uint32_t file) { hits[k].emplace_back(file, static_cast<std::uint32_t>(i)); };
                for (const auto& index : st.defined) index.find(h, hit);
                for (const auto& e : st.defined_later)
                    if (e.first == h) hit(e.second);
                // A file with the name twice in the index is asked once.
                std::sort(hits[k].begin() + static_cast<std::ptrdiff_t>(from), hits[k].end());
                hits[k].erase(std::unique(hits[k].begin() + static_cast<std::ptrdiff_t>(from), hits[k].end()),
                              hits[k].end());
            }
        });
        std::map<std::uint32_t, std::vector<std::string_view>> asked_of;
        for (const auto& slice : hits)
            for (const auto& [file, i] : slice) asked_of[file].push_back(delta[i]);
        // Each file's kept definitions are looked through on the threads;
        // what a file did not keep is read again below.
        const std::vector<std::pair<std::uint32_t, std::vector<std::string_view>>> asked_list(asked_of.begin(),
                                                                                              asked_of.end());
        std::vector<std::vector<definition>> taken_of(asked_list.size());
        std::vector<std::vector<std::string_view>> missed_of(asked_list.size());
        pool->run(asked_list.size(), [&](unsigned, std::size_t j) {
            const auto& [file, names] = asked_list[j];
            const std::vector<definition>* kept = file < st.kept_of.size() ? st.kept_of[file] : nullptr;
            if (!kept) {
                missed_of[j] = names;
                return;
            }
            const std::unordered_set<std::string_view> want(names.begin(), names.end());
            std::unordered_set<std::string_view> taken;
            for (const definition& d : *kept)
                if (want.count(d.name)) {
                    taken_of[j].push_back(d);
                    taken.insert(d.name);
                }
            for (const std::string_view n : names)
                if (!taken.count(n)) missed_of[j].push_back(n);
        }, 16);
        std::map<std::uint32_t, std::unordered_set<std::string_view>> again;
        std::vector<definition> from_kept;
        for (std::size_t j = 0; j < asked_list.size(); ++j) {
            if (!missed_of[j].empty()) again[asked_list[j].first].insert(missed_of[j].begin(), missed_of[j].end());
            std::move(taken_of[j].begin(), taken_of[j].end(), std::back_inserter(from_kept));
        }
        std::vector<std::uint32_t> list;
        for (const auto& [file, names] : again) list.push_back(file);
        // The biggest first, so no thread is left with one at the end.
        std::stable_sort(list.begin(), list.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return st.source_at(a).size > st.source_at(b).size; });
        std::vector<std::vector<definition>> got(list.size());
        std::vector<std::unique_ptr<platform::host>> hosts;
        for (unsigned k = 0; k < threads; ++k) hosts.push_back(std::make_unique<platform::host>(os_.ops()));
        std::vector<platform::file_buffer> buffers(threads);
        // Each thread gives back its read room itself (the kernel's biggest headers are read again here).
        const thread_pool::last_fn give_back = [&](unsigned t) { buffers[t] = platform::file_buffer(); };
        pool->run(list.size(), [&](unsigned t, std::size_t j) {
            source& s = st.source_at(list[j]);
            const std::unordered_set<std::string_view>& now = again.at(list[j]);
            const std::function<bool(std::string_view)> wanted_now = [&now](std::string_view n) { return now.count(n) > 0; };
            std::vector<definition> all;
            try {
                std::size_t size = 0;
                std::string why;
                std::string_view bytes;
                if (s.buffer) bytes = *s.buffer;
                else if (platform::read_whole_file(*hosts[t], st.paths[list[j]], buffers[t], size, why))
                    bytes = std::string_view(buffers[t].data(), size);
                if (may_define_any(bytes, now)) st.rules->definitions(list[j], bytes, *st.workers[t], all, &wanted_now);
            } catch (const std::bad_alloc&) {
                all.clear();
            }
            got[j] = in_force_at_end(std::move(all));
        }, 1, &give_back);
        got.push_back(std::move(from_kept));
        std::vector<std::string> next;
        std::vector<definition> found_now;
        for (auto& defs : got)
            for (definition& d : defs) {
                std::vector<std::string_view> ids;
                identifiers_of(d.body, ids);
                for (const std::string_view n : ids)
                    if (st.wanted.emplace(n).second) next.emplace_back(n);
                found_now.push_back(std::move(d));
            }
        st.names->add(std::move(found_now));
        delta = std::move(next);
    }

    // The workers' argument texts are valued once each, the same text in
    // several workers (every file uses the same names) once in all, on the
    // threads, each with a table of its own; a session kept for updates
    // values each call at its place instead.
    st.names->forget_values();
    if (opts_.keep_for_updates) return;
    // The texts are shared out among the threads by their hash, so that each
    // thread meets every copy of its texts and values each once.
    const std::size_t workers = st.workers.size();
    std::vector<std::vector<std::size_t>> hashes(workers);
    pool->run(workers, [&](unsigned, std::size_t k) {
        const worker& w = *st.workers[k];
        hashes[k].resize(w.texts.size());
        for (std::size_t i = 0; i < w.texts.size(); ++i) hashes[k][i] = std::hash<std::string_view>()(*w.texts[i]);
    });
    for (const auto& w : st.workers) w->values.assign(w->texts.size(), arg_value());
    const std::vector<constant_table*> tables = tables_for(*pool, *st.names, st.readers, st.readers_current);
    pool->run(threads, [&](unsigned t, std::size_t share) {
        std::unordered_map<std::string_view, const arg_value*> valued;
        for (std::size_t k = 0; k < workers; ++k) {
            worker& w = *st.workers[k];
            for (std::size_t i = 0; i < w.texts.size(); ++i) {
                if (hashes[k][i] % threads != share) continue;
                arg_value& v = w.values[i];
                const auto [at, fresh] = valued.emplace(*w.texts[i], &v);
                if (fresh) v.ok = evaluate_text(*w.texts[i], tables[t], v.value, v.why);
                else v = *at->second;
            }
        }
    });
    for (const auto& w : st.workers) w->valued = w->texts.size();
}

void session::string_file_findings() {
    state& st = *st_;
    summary& s = totals_;
    s.sources = st.sources.size();
    s.calls = 0;
    s.unknown = unknown_counts();
    s.suppressed = 0;
    s.remarks.clear();
    for (auto& c : s.counts) c = 0;
    auto used = std::make_unique<use_bits>();
    if (opts_.keep_for_updates) {
        for (std::int32_t f = 0; f < FILE_COUNT; ++f)
            for (std::int32_t t = 0; t <= MAX_TEXT_NO; ++t)
                if (st.use_count[static_cast<std::size_t>(f) * (MAX_TEXT_NO + 1) + static_cast<std::size_t>(t)])
                    used->set(f, t);
    } else {
        for (const auto& w : st.workers) used->add(w->used);
    }
    for (const std::unique_ptr<source>& each : st.sources) {
        const source& src = *each;
        s.calls += src.scan.calls;
        s.unknown.add(src.scan.direct.unknown);
        s.unknown.add(src.named.unknown);
        s.suppressed += src.scan.direct.suppressed + src.named.suppressed;
        for (const findings_part* p : {&src.scan.direct, &src.named})
            for (const finding& f : p->items) ++s.counts[static_cast<int>(info(f.what).lvl)];
    }
    const auto& bindings = st.rules->bindings();
    st.string_parts.assign(bindings.size(), findings_part());
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        const bound_file& b = bindings[i];
        if (!b.readable) continue;
        findings_part& part = st.string_parts[i];
        const auto f = static_cast<std::size_t>(b.file_no);
        const std::uint64_t tnc = s.unknown.text[f], fnc = s.unknown.file;
        const std::uint64_t unknown = tnc + fnc;
        if (unknown > 0 && !st.rules->is_off(rule::unused_text)) {  // nothing to excuse when the rule is off
            std::string why = "unused-text not reported for file " + std::to_string(b.file_no) + ": ";
            if (tnc > 0) why += plural(tnc, "call") + " with a text number that is not constant";
            if (tnc > 0 && fnc > 0) why += ", ";
            if (fnc > 0) why += plural(fnc, "call") + " with a file number that is not constant";
            s.remarks.push_back(why);
        }
        auto add = [&](rule r, std::int32_t text_no, const std::string& message) {
            finding x;
            x.what = r;
            x.file_no = static_cast<std::int8_t>(b.file_no);
            x.text_no = static_cast<std::int16_t>(text_no);
            if (static_cast<std::size_t>(text_no) <= b.line_of.size() && b.line_of[static_cast<std::size_t>(text_no) - 1]) {
                x.line = b.line_of[static_cast<std::size_t>(text_no) - 1];  // a listing's record has its line
                x.column = 1;
            }
            x.at = part.arena.size();
            x.call_size = 0;
            x.detail_size = static_cast<std::uint32_t>(message.size());
            part.arena += message;
            part.items.push_back(x);
            ++s.counts[static_cast<int>(info(r).lvl)];
        };
        std::unordered_map<std::string_view, std::int32_t> first;
        for (std::size_t k = 0; k < b.texts.size() && k < MAX_TEXT_NO; ++k) {
            const std::string& text = b.texts[k];
            if (text.empty()) continue;
            const auto text_no = static_cast<std::int32_t>(k + 1);
            if (unknown == 0 && !used->test(b.file_no, text_no))
                add(rule::unused_text, text_no, "text " + std::to_string(text_no) + " is used by no call: " + check::quoted(text));
            const auto [at, fresh] = first.emplace(text, text_no);
            if (!fresh)
                add(rule::duplicate_text, text_no,
                    "text " + std::to_string(text_no) + " holds the same text as text " + std::to_string(at->second) +
                        ": " + check::quoted(text));
        }
        std::stable_sort(part.items.begin(), part.items.end(), [](const finding& a, const finding& b2) {
            if (a.what != b2.what) return a.what < b2.what;
            return a.text_no < b2.text_no;
        });
    }
}

void session::rebuild_order() {
    state& st = *st_;
    st.order.clear();
    for (std::uint32_t i = 0; i < st.sources.size(); ++i) st.order.emplace_back(false, i);
    for (std::uint32_t i = 0; i < st.rules->bindings().size(); ++i) st.order.emplace_back(true, i);
    auto path_of = [&](const std::pair<bool, std::uint32_t>& e) -> const std::string& {
        return e.first ? st.rules->bindings()[e.second].path : st.paths[e.second];
    };
    auto before = [&](const auto& a, const auto& b) { return path_of(a) < path_of(b); };
    // The walk gives the sources in runs already in order (a folder's
    // files come where its name sorts, not where its paths do): the runs
    // are merged, two by two, rather than everything sorted again.
    std::vector<std::size_t> runs{0};
    for (std::size_t i = 1; i < st.order.size(); ++i)
        if (before(st.order[i], st.order[i - 1])) runs.push_back(i);
    runs.push_back(st.order.size());
    while (runs.size() > 2) {
        std::vector<std::size_t> merged{0};
        for (std::size_t r = 0; r + 1 < runs.size(); r += 2) {
            const std::size_t end = r + 2 < runs.size() ? runs[r + 2] : runs[r + 1];
            if (r + 2 < runs.size())
                std::inplace_merge(st.order.begin() + static_cast<std::ptrdiff_t>(runs[r]),
                                   st.order.begin() + static_cast<std::ptrdiff_t>(runs[r + 1]),
                                   st.order.begin() + static_cast<std::ptrdiff_t>(end), before);
            merged.push_back(end);
        }
        runs = std::move(merged);
    }
}

std::string session::summary_lines() const { return check::summary_lines(totals_); }

namespace {

// Walks the findings of one path in order: two sorted parts merged.
template <typename Each>
void merged(const checker& rules, const findings_part& a, const findings_part* b, Each each) {
    std::size_t i = 0, j = 0;
    const std::size_t nb = b ? b->items.size() : 0;
    std::string ma, mb;
    auto less = [&](const finding& x, const finding& y) {
        if (x.line != y.line) return x.line < y.line;
        if (x.column != y.column) return x.column < y.column;
        if (x.what != y.what) return x.what < y.what;
        if (x.text_no != y.text_no) return x.text_no < y.text_no;
        ma.clear();
        mb.clear();
        rules.message(a, x, ma);
        rules.message(*b, y, mb);
        return ma < mb;
    };
    while (i < a.items.size() || j < nb) {
        if (j >= nb || (i < a.items.size() && !less(b->items[j], a.items[i]))) each(a, a.items[i++]);
        else each(*b, b->items[j++]);
    }
}

}  // namespace

void session::write(output_format format, bool color, const writer& out) const {
    const state& st = *st_;
    const checker& rules = *st.rules;
    report_source src{rules, totals_, {}, {}};
    if (format == output_format::sarif) {
        // Relative paths are from the current folder, SARIF's root for them.
        char cwd[4096];
        const ssize_t n = os_.readlink("/proc/self/cwd", cwd, sizeof cwd);
        if (n > 0 && static_cast<std::size_t>(n) < sizeof cwd && cwd[0] == '/')
            src.root_uri = file_uri(std::string(cwd, static_cast<std::size_t>(n)) + (cwd[n - 1] == '/' ? "" : "/"));
    }
    // The findings of the output's entries [from, to), in order.
    auto entries = [&st, &rules](std::size_t from, std::size_t to) {
        return [&st, &rules, from, to](const report_source::each_fn& each) {
            for (std::size_t k = from; k < to; ++k) {
                const auto& [is_string, i] = st.order[k];
                if (is_string) {
                    const std::string& path = rules.bindings()[i].path;
                    merged(rules, st.string_parts[i], nullptr, [&](const findings_part& p, const finding& f) {
                        if (!st.dropped.count(&f)) each(path, p, f);
                    });
                } else {
                    const source& s = st.source_at(i);
                    const std::string& path = st.paths[i];
                    merged(rules, s.scan.direct, &s.named, [&](const findings_part& p, const finding& f) {
                        if (!st.dropped.count(&f)) each(path, p, f);
                    });
                }
            }
        };
    };
    src.for_each = entries(0, st.order.size());
    // Lines, one per finding, are made on threads, a block of entries each,
    // and written in order, a few blocks at a time so the output is never
    // held whole: a tree with millions of findings spent most of its time here.
    if ((format == output_format::text || format == output_format::github) && jobs_ > 1) {
        constexpr std::size_t BLOCK = 4096;  // findings, about
        std::vector<std::size_t> bounds{0};
        std::size_t in_block = 0;
        for (std::size_t k = 0; k < st.order.size(); ++k) {
            const auto& [is_string, i] = st.order[k];
            in_block += is_string ? st.string_parts[i].items.size()
                                  : st.source_at(i).scan.direct.items.size() + st.source_at(i).named.items.size();
            if (in_block >= BLOCK) {
                bounds.push_back(k + 1);
                in_block = 0;
            }
        }
        if (bounds.back() != st.order.size()) bounds.push_back(st.order.size());
        const std::size_t blocks = bounds.size() - 1;
        if (blocks > 1) {
            thread_pool pool(static_cast<unsigned>(std::min<std::size_t>(jobs_, blocks)));
            const std::size_t window = 2 * pool.size();
            std::vector<std::string> parts(window);
            for (std::size_t first = 0; first < blocks; first += window) {
                const std::size_t n = std::min(window, blocks - first);
                pool.run(n, [&](unsigned, std::size_t k) {
                    parts[k].clear();
                    report_source part{rules, totals_, entries(bounds[first + k], bounds[first + k + 1]), {}};
                    write_report(format, color, part, [&parts, k](std::string_view piece) { parts[k].append(piece); });
                });
                for (std::size_t k = 0; k < n; ++k) out(parts[k]);
            }
            return;
        }
    }
    // The cross-reference: every use, by file, text, path, line, column.
    src.uses = [&] {
        std::vector<std::uint32_t> rank(st.sources.size());
        std::uint32_t r = 0;
        for (const auto& [is_string, i] : st.order)
            if (!is_string) rank[i] = r++;
        std::vector<use> uses;
        for (const std::unique_ptr<source>& s : st.sources)
            for (const findings_part* p : {&s->scan.direct, &s->named}) uses.insert(uses.end(), p->uses.begin(), p->uses.end());
        std::sort(uses.begin(), uses.end(), [&](const use& a, const use& b) {
            if (a.file_no != b.file_no) return a.file_no < b.file_no;
            if (a.text_no != b.text_no) return a.text_no < b.text_no;
            if (a.path != b.path && st.paths[a.path] != st.paths[b.path]) return rank[a.path] < rank[b.path];
            if (a.line != b.line) return a.line < b.line;
            return a.column < b.column;
        });
        std::vector<std::pair<use, const std::string*>> out;
        out.reserve(uses.size());
        for (const use& u : uses) out.emplace_back(u, &st.paths[u.path]);
        return out;
    };
    write_report(format, color, src, out);
}

std::vector<report_line> session::findings_of(const std::string& path) const {
    const state& st = *st_;
    std::vector<report_line> lines;
    auto each = [&](const findings_part& p, const finding& f) {
        if (st.dropped.count(&f)) return;
        report_line l;
        l.what = f.what;
        l.path = path;
        l.line = f.line;
        l.column = f.column;
        l.file_no = f.file_no;
        l.text_no = f.text_no;
        st.rules->message(p, f, l.message);
        st.rules->call_of(p, f, l.call);
        lines.push_back(std::move(l));
    };
    if (const auto at = st.by_path().find(path); at != st.by_path().end()) {
        const source& s = st.source_at(at->second);
        merged(*st.rules, s.scan.direct, &s.named, each);
        return lines;
    }
    const auto& b = st.rules->bindings();
    for (std::size_t i = 0; i < b.size(); ++i)
        if (b[i].path == path) merged(*st.rules, st.string_parts[i], nullptr, each);
    return lines;
}

std::vector<file_report> session::update(const std::string& path, const std::string* bytes) {
    state& st = *st_;
    std::vector<file_report> reports;
    if (!st.rules) return reports;
    st.dropped.clear();  // what was dropped is made again below
    st.partial = false;
    std::uint32_t i = 0;
    if (const auto at = st.by_path().find(path); at != st.by_path().end()) {
        i = at->second;
    } else {
        i = static_cast<std::uint32_t>(st.sources.size());
        st.sources.push_back(std::make_unique<source>());
        st.paths.push_back(path);
        st.by_path()[path] = i;
        ++totals_.sources;
    }
    source& s = st.source_at(i);
    worker& w = *st.workers[0];
    auto take_back = [&](const findings_part& p) {
        if (st.use_count.empty()) return;
        for (const std::uint32_t u : p.used) --st.use_count[(u >> 16) * (MAX_TEXT_NO + 1) + (u & 0xFFFF)];
    };
    auto give = [&](const findings_part& p) {
        if (st.use_count.empty()) return;
        for (const std::uint32_t u : p.used) ++st.use_count[(u >> 16) * (MAX_TEXT_NO + 1) + (u & 0xFFFF)];
    };

    // The names this file defined, before and after: what other files may see change.
    std::unordered_set<std::uint64_t> changed;
    for (const std::uint32_t h : s.defines) changed.insert(h);
    take_back(s.scan.direct);
    take_back(s.named);
    if (!s.read_error.empty()) {
        --totals_.unreadable;
        auto& u = totals_.unreadable_files;
        u.erase(std::remove_if(u.begin(), u.end(), [&](const auto& e) { return e.first == path; }), u.end());
    }
    s.read_error.clear();
    s.scan = file_scan();
    s.named.clear();
    s.reached.clear();
    s.defines.clear();
    if (bytes) s.buffer = *bytes;
    else s.buffer.reset();  // from the disk again
    std::vector<definition> all;
    s.scan.all = &all;
    w.filter = nullptr;  // the table takes this file's definitions from `all`; what whole checks kept stays put
    const std::size_t defined_before = w.defined.size();
    try {
        platform::file_buffer buffer;
        std::size_t size = 0;
        std::string why;
        if (s.buffer) st.rules->scan(i, *s.buffer, w, s.scan);
        else if (platform::read_whole_file(os_, path, buffer, size, why))
            st.rules->scan(i, std::string_view(buffer.data(), size), w, s.scan);
        else
            s.read_error = why;
    } catch (const std::bad_alloc&) {
        s.scan = file_scan();
        s.read_error = "out of memory";
    }
    s.scan.all = nullptr;
    if (!s.read_error.empty()) {
        say_("cannot read " + path + ": " + s.read_error);
        totals_.unreadable_files.emplace_back(path, s.read_error);
        ++totals_.unreadable;
    }
    for (std::size_t k = defined_before; k < w.defined.size(); ++k) {
        s.defines.push_back(w.defined[k].first);
        changed.insert(w.defined[k].first);
        st.defined_later.push_back(w.defined[k]);
    }
    w.defined.clear();
    give(s.scan.direct);

    // The table: this file's definitions again, then any names its new calls reach.
    if (i < st.kept_of.size()) st.kept_of[i] = nullptr;  // what its first scan kept is old now
    st.readers_current = false;
    st.names->remove_file(i);
    for (definition& d : in_force_at_end(std::move(all)))
        if (st.wanted.count(d.name)) st.names->add(std::move(d));
    resolve_all();

    // Every file whose calls looked up a name this file defines (or did).
    std::vector<std::uint32_t> again = {i};
    for (std::uint32_t k = 0; k < st.sources.size(); ++k) {
        if (k == i) continue;
        for (const std::uint64_t h : st.source_at(k).reached)
            if (changed.count(static_cast<std::uint32_t>(h))) {
                again.push_back(k);
                break;
            }
    }
    for (const std::uint32_t k : again) {
        source& f = st.source_at(k);
        if (k != i) {
            take_back(f.named);
            f.named.clear();
            f.reached.clear();
        }
        st.rules->judge_named(k, f.scan, st.names.get(), &f.scan.local, f.named, nullptr, &f.reached);
        apply_notes_of(k, k == i);
        give(f.named);
    }
    string_file_findings();
    rebuild_order();
    for (const std::uint32_t k : again) reports.push_back({st.paths[k], findings_of(st.paths[k])});
    for (const bound_file& b : st.rules->bindings()) reports.push_back({b.path, findings_of(b.path)});
    return reports;
}

std::optional<call_info> session::call_at(const std::string& path, std::uint32_t line, std::uint32_t column) {
    state& st = *st_;
    const auto at = st.by_path().find(path);
    if (at == st.by_path().end()) return std::nullopt;
    const source& s = st.source_at(at->second);
    // The last call that starts at or before the place on its line, found
    // by scanning the file again (calls are not kept whole).
    class finder : public scan_sink {
    public:
        finder(std::uint32_t line, std::uint32_t column) : line_(line), column_(column) {}
        void call(const call_site& c) {
            const position p = c.where();
            if (p.line != line_ || p.column > column_ || (got && p.column < got->column)) return;
            call_info i;
            i.line = p.line;
            i.column = p.column;
            callee = c.name;
            for (std::size_t k = 0; k < std::min<std::size_t>(c.arg_count, 2); ++k) i.args.push_back(join_tokens(c.args[k]));
            got = std::move(i);
        }
        void define(definition) {}
        std::optional<call_info> got;
        std::uint32_t callee = 0;

    private:
        std::uint32_t line_, column_;
    };
    finder find(line, column);
    platform::file_buffer buffer;
    std::size_t size = 0;
    std::string why;
    if (s.buffer) st.workers[0]->scanner.scan(*s.buffer, find);
    else if (platform::read_whole_file(os_, path, buffer, size, why))
        st.workers[0]->scanner.scan(std::string_view(buffer.data(), size), find);
    if (!find.got) return std::nullopt;
    call_info info = std::move(*find.got);
    info.path = path;
    const call_name& callee = st.rules->settings().calls[find.callee];
    info.callee = callee.name;
    std::vector<std::optional<std::int64_t>*> slots;
    if (callee.fixed_file >= 0) {
        info.file_no = callee.fixed_file;
        slots.push_back(&info.text_no);
    } else {
        slots.push_back(&info.file_no);
        slots.push_back(&info.text_no);
    }
    for (std::size_t k = 0; k < slots.size() && k < info.args.size(); ++k) {
        std::int64_t v = 0;
        std::string why_not;
        st.names->set_place(&s.scan.local, info.line);
        const bool ok = evaluate_text(info.args[k], st.names.get(), v, why_not);
        st.names->set_place(nullptr, 0);
        if (ok) *slots[k] = v;
        else if (info.why.empty()) info.why = why_not;
    }
    return info;
}

text_info session::text(std::int32_t file_no, std::int32_t text_no) const {
    const state& st = *st_;
    text_info t;
    const bound_file* b = st.rules ? st.rules->binding(file_no) : nullptr;
    if (!b || !b->readable) return t;
    t.bound = true;
    if (text_no >= 1 && static_cast<std::size_t>(text_no) <= b->texts.size()) {
        t.exists = true;
        t.text = b->texts[static_cast<std::size_t>(text_no) - 1];
    }
    for (std::size_t i = 0; i < st.sources.size(); ++i)
        for (const findings_part* p : {&st.source_at(i).scan.direct, &st.source_at(i).named})
            for (const use& u : p->uses)
                if (u.file_no == file_no && u.text_no == text_no) {
                    t.uses.push_back(u);
                    t.use_paths.push_back(st.paths[i]);
                }
    return t;
}

std::uint32_t session::use_count(std::int32_t file_no, std::int32_t text_no) const {
    const state& st = *st_;
    if (st.use_count.empty() || file_no < 0 || file_no >= FILE_COUNT || text_no < 0 || text_no > MAX_TEXT_NO) return 0;
    return st.use_count[static_cast<std::size_t>(file_no) * (MAX_TEXT_NO + 1) + static_cast<std::size_t>(text_no)];
}

std::vector<std::string> session::users_of(std::int32_t file_no, std::int32_t text_no) const {
    const state& st = *st_;
    std::vector<std::string> out;
    if (use_count(file_no, text_no) == 0) return out;
    const std::uint32_t key = static_cast<std::uint32_t>(file_no) << 16 | static_cast<std::uint32_t>(text_no);
    for (std::size_t i = 0; i < st.sources.size(); ++i) {
        bool found = false;
        for (const findings_part* p : {&st.source_at(i).scan.direct, &st.source_at(i).named})
            found = found || std::find(p->used.begin(), p->used.end(), key) != p->used.end();
        if (found) out.push_back(st.paths[i]);
    }
    return out;
}

std::vector<definition_info> session::definition_of(const std::string& name) {
    state& st = *st_;
    std::vector<definition_info> out;
    if (!st.names) return out;
    if (!st.wanted.count(name)) {  // not reached by any call yet: look it up now
        st.asked.push_back(name);
        resolve_all();
    }
    for (const auto& [n, v] : opts_.defines)
        if (n == name) {
            definition_info d;
            d.body = v;
            d.command_line = true;
            out.push_back(d);
        }
    if (const std::vector<definition>* defs = st.names->find(name))
        for (const definition& d : *defs)
            out.push_back({st.paths[d.path], d.line, d.kind, d.body, d.is_default, false});
    return out;
}

std::optional<std::int64_t> session::value_at(const std::string& path, std::uint32_t line, std::string_view text,
                                              std::string* why) {
    state& st = *st_;
    if (!st.names) return std::nullopt;
    // Names no call has reached yet are looked up first.
    std::vector<std::string_view> ids;
    identifiers_of(text, ids);
    for (const std::string_view n : ids)
        if (!st.wanted.count(std::string(n))) st.asked.emplace_back(n);
    if (!st.asked.empty()) resolve_all();
    const auto at = st.by_path().find(path);
    st.names->set_place(at == st.by_path().end() ? nullptr : &st.source_at(at->second).scan.local, line);
    std::int64_t v = 0;
    std::string why_not;
    const bool ok = evaluate_text(text, st.names.get(), v, why_not);
    st.names->set_place(nullptr, 0);
    if (!ok) {
        if (why) *why = why_not;
        return std::nullopt;
    }
    return v;
}

std::vector<std::int32_t> session::free_records(std::int32_t file_no) const {
    const state& st = *st_;
    std::vector<std::int32_t> free;
    const bound_file* b = st.rules ? st.rules->binding(file_no) : nullptr;
    if (!b || !b->readable) return free;
    std::unordered_set<std::int32_t> named;
    for (const std::unique_ptr<source>& s : st.sources)
        for (const findings_part* p : {&s->scan.direct, &s->named}) {
            for (const std::uint32_t u : p->used)
                if (static_cast<std::int32_t>(u >> 16) == file_no) named.insert(static_cast<std::int32_t>(u & 0xFFFF));
            for (const finding& f : p->items)
                if (f.file_no == file_no && f.text_no > 0) named.insert(f.text_no);
        }
    for (std::size_t k = 0; k < b->texts.size() && k < MAX_TEXT_NO; ++k)
        if (b->texts[k].empty() && !named.count(static_cast<std::int32_t>(k + 1)))
            free.push_back(static_cast<std::int32_t>(k + 1));
    if (b->texts.size() < static_cast<std::size_t>(MAX_TEXT_NO)) free.push_back(static_cast<std::int32_t>(b->texts.size() + 1));
    return free;
}

void session::check_chosen(const std::vector<std::string>& chosen, const std::vector<std::string>& listed) {
    state& st = *st_;
    platform::path_lookup paths{os_};
    std::vector<std::string> bound;
    for (const auto& b : binds_) bound.push_back(paths.to_host(b.second));
    for (const bound_file& b : given_) bound.push_back(b.path);
    std::vector<platform::walk_error> errors;
    chosen_files c = choose(os_, opts_, chosen, listed, bound, errors, jobs_);
    for (const platform::walk_error& e : errors) say_("cannot read " + e.path + ": " + e.reason);
    totals_.unreadable += errors.size();
    run(std::move(c.sources), nullptr);
    st.partial = true;
    st.reported = std::move(c.reported);
    st.chosen_ids = std::move(c.files);
}

std::uint64_t session::drop_findings(const std::function<bool(const report_line&)>& drop) {
    state& st = *st_;
    if (!st.rules) return 0;
    const checker& rules = *st.rules;
    st.dropped.clear();
    for (auto& c : totals_.counts) c = 0;
    std::uint64_t taken = 0;
    auto one = [&](const std::string& path, bool reported, const findings_part& p, const finding& f) {
        if (!reported || rules.is_off(f.what)) {
            st.dropped.insert(&f);
            return;
        }
        if (drop) {
            report_line l;
            l.what = f.what;
            l.path = path;
            l.line = f.line;
            l.column = f.column;
            l.file_no = f.file_no;
            l.text_no = f.text_no;
            rules.message(p, f, l.message);
            rules.call_of(p, f, l.call);
            if (drop(l)) {
                st.dropped.insert(&f);
                ++taken;
                return;
            }
        }
        ++totals_.counts[static_cast<int>(rules.level_of(f.what))];
    };
    for (const auto& [is_string, i] : st.order) {
        if (is_string) {
            const bound_file& b = rules.bindings()[i];
            bool reported = !st.partial;
            struct stat sb;
            if (!reported && os_.stat(b.path.c_str(), &sb) == 0)
                reported = st.chosen_ids.count({static_cast<std::uint64_t>(sb.st_dev), static_cast<std::uint64_t>(sb.st_ino)}) > 0;
            merged(rules, st.string_parts[i], nullptr,
                   [&](const findings_part& p, const finding& f) { one(b.path, reported, p, f); });
        } else {
            const source& s = st.source_at(i);
            const std::string& path = st.paths[i];
            const bool reported = !st.partial || (i < st.reported.size() && st.reported[i]);
            merged(rules, s.scan.direct, &s.named,
                   [&](const findings_part& p, const finding& f) { one(path, reported, p, f); });
        }
    }
    return taken;
}

}  // namespace check
