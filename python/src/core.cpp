// xmplayer._core: the library's C interface for Python, one call for one call. The package's Python code
// (src/xmplayer) checks the arguments, turns the records into named tuples and chooses the exceptions;
// this file owns the handles, keeps calls on one player from overlapping, and lets go of the interpreter
// lock for every call that may take long (loads, measures, seeks, renders) so that other Python threads run.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/xmtool/name_text.h"
#include "xmplayer/xmplayer.h"

namespace py = pybind11;

namespace {

// Turns a failed call into the package's exception: factory(result, message, load record or None). Set
// once by the package when it is imported; kept for the life of the interpreter (never released, so that
// no Python object is touched when the extension is unloaded at exit).
py::object* errorFactory = nullptr;

[[noreturn]] void raiseFailure(int result, const std::string& message, py::object record = py::none()) {
    if (!errorFactory) throw std::runtime_error(message);
    py::object error = (*errorFactory)(result, message, record);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

[[noreturn]] void raiseResult(int result) { raiseFailure(result, xmplayer_result_text(result)); }

void checkResult(int result) {
    if (result < 0) raiseResult(result);
}

// The load error record as a tuple in the order of its fields, with the library's words last.
py::tuple loadRecord(const xmplayer_load_error& error) {
    std::string text(xmplayer_error_message(&error, nullptr, 0), '\0');
    xmplayer_error_message(&error, text.data(), text.size() + 1);
    return py::make_tuple(error.code, error.item ? error.item : "", error.pattern, error.instrument, error.sample,
                          error.offset, error.value, error.stream_size, text);
}

[[noreturn]] void raiseLoad(int result, const xmplayer_load_error& error) {
    if (result != XMPLAYER_ERROR_LOAD) raiseResult(result);
    py::tuple record = loadRecord(error);
    raiseFailure(result, record[8].cast<std::string>(), record);
}

// A contiguous view of a Python object's bytes for the length of a call; released with the interpreter
// lock held (the destructor runs after any lock release of the call has ended).
class Bytes {
public:
    Bytes(py::handle object, bool writable) {
        const int flags = writable ? PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS : PyBUF_C_CONTIGUOUS;
        if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) throw py::error_already_set();
    }
    ~Bytes() { PyBuffer_Release(&view_); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    char* data() const { return static_cast<char*>(view_.buf); }
    size_t size() const { return static_cast<size_t>(view_.len); }

private:
    Py_buffer view_{};
};

py::tuple songInfoTuple(const xmplayer_song_info& info) {
    // Names are Latin-1 as stored: bytes, which the package decodes.
    return py::make_tuple(py::bytes(info.name), py::bytes(info.tracker), info.channels, info.orders,
                          info.restart_order, info.patterns, info.instruments, info.linear_frequencies != 0,
                          info.default_speed, info.default_tempo);
}

py::tuple lengthTuple(const xmplayer_song_length& length) {
    return py::make_tuple(length.frames, length.seconds, length.rows, length.time_ms, length.complete != 0,
                          length.loop_frame);
}

py::list subsongList(const std::vector<xmplayer_subsong>& subsongs) {
    py::list list;
    for (const xmplayer_subsong& subsong : subsongs)
        list.append(py::make_tuple(subsong.start_order, subsong.frames, subsong.seconds, subsong.complete != 0));
    return list;
}

py::list rowList(const std::vector<xmplayer_row_start>& rows) {
    py::list list;
    for (const xmplayer_row_start& row : rows) list.append(py::make_tuple(row.order, row.row, row.frame));
    return list;
}

// --- Modules ---

class Module {
public:
    explicit Module(xmplayer_module* handle) : handle_(handle) {}
    ~Module() { xmplayer_module_release(handle_); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    static std::unique_ptr<Module> load(py::handle data) {
        Bytes bytes(data, false);
        xmplayer_module* handle = nullptr;
        xmplayer_load_error error{};
        int result;
        {
            py::gil_scoped_release release;
            result = xmplayer_module_load_memory(bytes.data(), bytes.size(), &handle, &error);
        }
        if (result != XMPLAYER_OK) raiseLoad(result, error);
        return std::make_unique<Module>(handle);
    }

    // Releases this object's reference now; players that play the module keep theirs.
    void close() {
        py::gil_scoped_release release;  // a query on another thread may hold the lock without the GIL
        std::unique_lock<std::shared_mutex> guard(life_);
        xmplayer_module_release(handle_);
        handle_ = nullptr;
    }
    bool closed() {
        std::shared_lock<std::shared_mutex> guard(life_);
        return handle_ == nullptr;
    }

    py::tuple songInfo() {
        xmplayer_song_info info{};
        int result;
        {
            py::gil_scoped_release release;
            std::shared_lock<std::shared_mutex> guard(life_);
            result = handle_ ? xmplayer_module_get_info(handle_, &info) : closedResult;
        }
        checkOpen(result);
        return songInfoTuple(info);
    }

    py::tuple length(int32_t rate) {
        xmplayer_song_length length{};
        int result;
        {
            py::gil_scoped_release release;
            std::shared_lock<std::shared_mutex> guard(life_);
            result = handle_ ? xmplayer_module_get_length(handle_, rate, &length) : closedResult;
        }
        checkOpen(result);
        return lengthTuple(length);
    }

    py::list subsongs(int32_t rate) {
        std::vector<xmplayer_subsong> subsongs;
        int32_t result;
        {
            py::gil_scoped_release release;
            std::shared_lock<std::shared_mutex> guard(life_);
            result = handle_ ? xmplayer_module_get_subsongs(handle_, rate, nullptr, 0) : closedResult;
            if (result > 0) {
                subsongs.resize(static_cast<size_t>(result));
                result = xmplayer_module_get_subsongs(handle_, rate, subsongs.data(), result);
            }
        }
        checkOpen(result);
        return subsongList(subsongs);
    }

    // The handle for a player's set_module, which takes a reference of its own; the caller holds this
    // object's shared lock.
    xmplayer_module* handle() const { return handle_; }
    std::shared_mutex& life() { return life_; }

private:
    static constexpr int closedResult = INT_MIN;

    static void checkOpen(int result) {
        if (result == closedResult) raiseFailure(XMPLAYER_ERROR_STATE, "the module is closed");
        checkResult(result);
    }

    xmplayer_module* handle_;
    // Queries run on any thread; close waits for those that run.
    std::shared_mutex life_;
};

// --- Players ---

class Player {
public:
    Player(int32_t rate, int32_t format, int32_t stereo) {
        xmplayer_settings settings;
        xmplayer_default_settings(&settings);
        settings.rate = rate;
        settings.format = format;
        settings.stereo = stereo;
        checkResult(xmplayer_create(&settings, &handle_));
        format_ = format;
    }
    ~Player() { xmplayer_destroy(handle_); }  // no call can run: each holds a reference to this object
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void close() {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> calls(calls_);
        std::unique_lock<std::shared_mutex> life(life_);
        xmplayer_destroy(handle_);
        handle_ = nullptr;
    }
    bool closed() {
        std::shared_lock<std::shared_mutex> guard(life_);
        return handle_ == nullptr;
    }

    py::tuple settings() {
        xmplayer_settings settings{};
        settings.size = sizeof settings;
        check(call([&](xmplayer_player* player) { return xmplayer_get_settings(player, &settings); }));
        return py::make_tuple(settings.rate, settings.format, settings.stereo);
    }

    void loadMemory(py::handle data) {
        Bytes bytes(data, false);
        xmplayer_load_error error{};
        const int result = call(
            [&](xmplayer_player* player) { return xmplayer_load_memory(player, bytes.data(), bytes.size(), &error); });
        if (result == XMPLAYER_ERROR_LOAD) raiseLoad(result, error);
        check(result);
    }

    void setModule(Module& module) {
        check(call([&](xmplayer_player* player) {
            std::shared_lock<std::shared_mutex> guard(module.life());
            // A closed module is the caller's mistake, told apart from a closed player below.
            return module.handle() ? xmplayer_set_module(player, module.handle()) : moduleClosedResult;
        }));
    }

    // The module the player plays, with a reference of the returned object's own; None without one.
    std::unique_ptr<Module> module() {
        xmplayer_module* found = nullptr;
        check(call([&](xmplayer_player* player) {
            found = xmplayer_get_module(player);
            return found ? xmplayer_module_retain(found) : XMPLAYER_OK;
        }));
        return found ? std::make_unique<Module>(found) : nullptr;
    }

    void unload() { check(call([](xmplayer_player* player) { return xmplayer_unload(player); })); }

    py::tuple songInfo() {
        xmplayer_song_info info{};
        check(call([&](xmplayer_player* player) { return xmplayer_get_song_info(player, &info); }));
        return songInfoTuple(info);
    }

    py::tuple length() {
        xmplayer_song_length length{};
        check(call([&](xmplayer_player* player) { return xmplayer_get_song_length(player, &length); }));
        return lengthTuple(length);
    }

    py::list subsongs() {
        std::vector<xmplayer_subsong> subsongs;
        check(call([&](xmplayer_player* player) {
            int32_t count = xmplayer_get_subsongs(player, nullptr, 0);
            if (count <= 0) return count;
            subsongs.resize(static_cast<size_t>(count));
            return xmplayer_get_subsongs(player, subsongs.data(), count);
        }));
        return subsongList(subsongs);
    }

    void selectSubsong(int32_t index) {
        check(call([&](xmplayer_player* player) { return xmplayer_select_subsong(player, index); }));
    }

    int32_t subsong() {
        int32_t index = 0;
        check(call([&](xmplayer_player* player) {
            index = xmplayer_get_subsong(player);
            return XMPLAYER_OK;
        }));
        return index;
    }

    py::list rowStarts() {
        std::vector<xmplayer_row_start> rows;
        check(call([&](xmplayer_player* player) {
            int32_t count = xmplayer_get_row_starts(player, nullptr, 0);
            if (count <= 0) return count;
            rows.resize(static_cast<size_t>(count));
            return xmplayer_get_row_starts(player, rows.data(), count);
        }));
        return rowList(rows);
    }

    py::list renderedRowStarts() {
        std::vector<xmplayer_row_start> rows;
        check(call([&](xmplayer_player* player) {
            int32_t count = xmplayer_get_rendered_row_starts(player, nullptr, 0);
            if (count <= 0) return count;
            rows.resize(static_cast<size_t>(count));
            count = xmplayer_get_rendered_row_starts(player, rows.data(), count);
            rows.resize(static_cast<size_t>(std::max(count, 0)));
            return count;
        }));
        return rowList(rows);
    }

    // Renders `frames` frames into the buffer, which must hold them; returns the frames written, fewer
    // only when the song has ended. The library takes at most INT32_MAX frames a call: larger renders go
    // on in calls of that many, which give the same frames.
    int64_t renderInto(py::handle buffer, int64_t frames) {
        Bytes bytes(buffer, true);
        const size_t frameBytes = format_ == XMPLAYER_FORMAT_F32 ? 2 * sizeof(float) : 2 * sizeof(int16_t);
        if (frames < 0 || static_cast<uint64_t>(frames) > bytes.size() / frameBytes)
            throw py::value_error("the buffer holds " + std::to_string(bytes.size() / frameBytes) + " frames, not " +
                                  std::to_string(frames));
        int64_t written = 0;
        check(call([&](xmplayer_player* player) {
            while (written < frames) {
                const auto count = static_cast<int32_t>(std::min<int64_t>(frames - written, INT32_MAX));
                const int32_t done = xmplayer_render(player, bytes.data() + written * frameBytes,
                                                     static_cast<size_t>(count) * frameBytes, count);
                if (done < 0) return done;
                written += done;
                if (done < count) break;
            }
            return static_cast<int32_t>(XMPLAYER_OK);
        }));
        return written;
    }

    bool hasEnded() {
        int ended = 0;
        check(call([&](xmplayer_player* player) {
            ended = xmplayer_has_ended(player);
            return XMPLAYER_OK;
        }));
        return ended != 0;
    }

    void restart() { check(call([](xmplayer_player* player) { return xmplayer_restart(player); })); }
    void seekFrame(int64_t frame) {
        check(call([&](xmplayer_player* player) { return xmplayer_seek_frame(player, frame); }));
    }
    void seekSeconds(double seconds) {
        check(call([&](xmplayer_player* player) { return xmplayer_seek_seconds(player, seconds); }));
    }
    void seekOrder(int32_t order, int32_t row) {
        check(call([&](xmplayer_player* player) { return xmplayer_seek_order(player, order, row); }));
    }
    void prepareSeeking() { check(call([](xmplayer_player* player) { return xmplayer_prepare_seeking(player); })); }
    void setRepeat(int32_t count) {
        check(call([&](xmplayer_player* player) { return xmplayer_set_repeat(player, count); }));
    }
    void setGain(double gain) { check(call([&](xmplayer_player* player) { return xmplayer_set_gain(player, gain); })); }
    void fadeOut(double seconds, bool endSong) {
        check(call([&](xmplayer_player* player) { return xmplayer_fade_out(player, seconds, endSong ? 1 : 0); }));
    }
    void muteChannel(int32_t channel, bool muted) {
        check(call([&](xmplayer_player* player) { return xmplayer_mute_channel(player, channel, muted ? 1 : 0); }));
    }
    void soloChannel(int32_t channel) {
        check(call([&](xmplayer_player* player) { return xmplayer_solo_channel(player, channel); }));
    }
    void setMutedChannels(uint32_t mask) {
        check(call([&](xmplayer_player* player) { return xmplayer_set_muted_channels(player, mask); }));
    }
    uint32_t mutedChannels() {
        uint32_t mask = 0;
        check(call([&](xmplayer_player* player) {
            mask = xmplayer_get_muted_channels(player);
            return XMPLAYER_OK;
        }));
        return mask;
    }

    // The two queries that the library allows at any time, also while another thread renders on the
    // player: they wait for nothing but a close.
    py::tuple position() {
        xmplayer_position position{};
        check(query([&](xmplayer_player* player) { return xmplayer_get_position(player, &position); }));
        return py::make_tuple(position.order, position.row, position.time_ms, position.frame);
    }

    std::vector<int> channelLevels() {
        uint16_t levels[32] = {};
        int32_t count = 0;
        check(query([&](xmplayer_player* player) {
            count = xmplayer_get_channel_levels(player, levels, 32);
            return count;
        }));
        return std::vector<int>(levels, levels + std::clamp(count, 0, 32));
    }

private:
    static constexpr int closedResult = INT_MIN;
    static constexpr int moduleClosedResult = INT_MIN + 1;
    static constexpr int noSongResult = INT_MIN + 2;

    [[noreturn]] static void closedError() { raiseFailure(XMPLAYER_ERROR_STATE, "the player is closed"); }

    void check(int result) {
        if (result == closedResult) closedError();
        if (result == moduleClosedResult) raiseFailure(XMPLAYER_ERROR_STATE, "the module is closed");
        if (result == noSongResult) raiseFailure(XMPLAYER_ERROR_STATE, "the player has no song: load one first");
        checkResult(result);
    }

    // Runs one call on the player without the interpreter lock, after any other call on it has ended.
    template <class Call>
    int call(Call&& body) {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> guard(calls_);
        if (!handle_) return closedResult;
        const int result = body(handle_);
        // The usual reason for a refusal "not now", told in words of its own.
        return result == XMPLAYER_ERROR_STATE && !xmplayer_get_module(handle_) ? noSongResult : result;
    }

    template <class Call>
    int query(Call&& body) {
        py::gil_scoped_release release;
        std::shared_lock<std::shared_mutex> guard(life_);
        return handle_ ? body(handle_) : closedResult;
    }

    xmplayer_player* handle_ = nullptr;
    int32_t format_ = XMPLAYER_FORMAT_S16;
    // One call at a time on the player, as the library asks; the position and level queries take only
    // `life_`, which a close takes whole before it destroys the player.
    std::mutex calls_;
    std::shared_mutex life_;
};

// The format version: the one header field a loaded module does not keep, read from the file's bytes.
constexpr size_t VERSION_OFFSET = 58;
constexpr size_t MODULE_HEADER_BYTES = 80;
constexpr int32_t MAX_ORDERS = 256;

py::dict envelopeDict(const xmplayer_envelope& envelope) {
    py::list points;
    for (int32_t i = 0; i < envelope.point_count; ++i) {
        py::list point;
        point.append(envelope.points[i].tick);
        point.append(envelope.points[i].value);
        points.append(point);
    }
    py::dict entry;
    entry["on"] = (envelope.flags & XMPLAYER_ENVELOPE_ON) != 0;
    entry["sustain"] = (envelope.flags & XMPLAYER_ENVELOPE_SUSTAIN) != 0;
    entry["loop"] = (envelope.flags & XMPLAYER_ENVELOPE_LOOP) != 0;
    entry["sustain_point"] = envelope.sustain_point;
    entry["loop_start"] = envelope.loop_start;
    entry["loop_end"] = envelope.loop_end;
    entry["points"] = points;
    return entry;
}

py::dict sampleDict(const xmplayer_sample_info& sample) {
    py::dict entry;
    entry["name"] = nameText(sample.name);
    entry["length"] = sample.frames;
    entry["loop_mode"] = sample.loop == XMPLAYER_LOOP_PINGPONG  ? "pingpong"
                         : sample.loop == XMPLAYER_LOOP_FORWARD ? "forward"
                                                                : "none";
    entry["loop_start"] = sample.loop_start;
    entry["loop_length"] = sample.loop_length;
    entry["bits"] = sample.bits;
    entry["volume"] = sample.volume;
    entry["finetune"] = sample.finetune;
    entry["panning"] = sample.panning;
    entry["relative_note"] = sample.relative_note;
    return entry;
}

py::list instrumentList(const xmplayer_module* module, int32_t count) {
    py::list instruments;
    for (int32_t i = 0; i < count; ++i) {
        xmplayer_instrument_info info{};
        checkResult(xmplayer_module_get_instrument(module, i, &info));
        py::list samples;
        for (int32_t j = 0; j < info.samples; ++j) {
            xmplayer_sample_info sample{};
            checkResult(xmplayer_module_get_sample(module, i, j, &sample));
            samples.append(sampleDict(sample));
        }
        py::dict entry;
        entry["name"] = nameText(info.name);
        entry["samples"] = samples;
        entry["volume_envelope"] = envelopeDict(info.volume_envelope);
        entry["panning_envelope"] = envelopeDict(info.panning_envelope);
        instruments.append(entry);
    }
    return instruments;
}

// What `xmtool info` reads through the library (names, the order table, the instruments with their
// envelopes and samples) and the version from the file's header, in the same words; None when the file is
// shorter than the module header or does not load.
py::object moduleInfoDict(py::handle data) {
    Bytes bytes(data, false);
    if (bytes.size() < MODULE_HEADER_BYTES) return py::none();
    xmplayer_module* loaded = nullptr;
    xmplayer_load_error error{};
    if (xmplayer_module_load_memory(bytes.data(), bytes.size(), &loaded, &error) != XMPLAYER_OK) return py::none();
    const std::unique_ptr<xmplayer_module, int (*)(xmplayer_module*)> module(loaded, xmplayer_module_release);
    xmplayer_song_info info{};
    checkResult(xmplayer_module_get_info(module.get(), &info));
    uint8_t orders[MAX_ORDERS];
    const int32_t count = xmplayer_module_get_orders(module.get(), orders, MAX_ORDERS);
    checkResult(count);
    const auto* header = reinterpret_cast<const uint8_t*>(bytes.data());
    py::dict result;
    result["module_name"] = nameText(info.name);
    result["tracker_name"] = nameText(info.tracker);
    result["version"] = header[VERSION_OFFSET] | header[VERSION_OFFSET + 1] << 8;
    result["channels"] = info.channels;
    result["song_length"] = info.orders;
    result["restart_position"] = info.restart_order;
    result["patterns"] = info.patterns;
    result["instrument_count"] = info.instruments;
    result["linear_frequencies"] = info.linear_frequencies != 0;
    result["default_speed"] = info.default_speed;
    result["default_tempo"] = info.default_tempo;
    result["orders"] = std::vector<int>(orders, orders + std::min(count, MAX_ORDERS));
    result["instruments"] = instrumentList(module.get(), info.instruments);
    return std::move(result);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The xmplayer library's C interface; use the xmplayer package, which checks the arguments.";

    m.def("set_error_factory", [](py::object factory) {
        if (!errorFactory) errorFactory = new py::object();
        *errorFactory = std::move(factory);
    });
    m.def("version", &xmplayer_version);
    m.def("version_string", &xmplayer_version_string);
    m.def("result_text", &xmplayer_result_text);
    m.def("read_module_info", &moduleInfoDict);

    m.attr("RATE_MIN") = XMPLAYER_RATE_MIN;
    m.attr("RATE_MAX") = XMPLAYER_RATE_MAX;
    m.attr("RATE_DEFAULT") = XMPLAYER_RATE_DEFAULT;
    m.attr("GAIN_MAX") = XMPLAYER_GAIN_MAX;
    m.attr("FORMAT_S16") = static_cast<int>(XMPLAYER_FORMAT_S16);
    m.attr("FORMAT_F32") = static_cast<int>(XMPLAYER_FORMAT_F32);
    m.attr("STEREO_NORMAL") = static_cast<int>(XMPLAYER_STEREO_NORMAL);
    m.attr("STEREO_REVERSED") = static_cast<int>(XMPLAYER_STEREO_REVERSED);
    m.attr("ERROR_INVALID_ARGUMENT") = static_cast<int>(XMPLAYER_ERROR_INVALID_ARGUMENT);
    m.attr("ERROR_BUFFER_TOO_SMALL") = static_cast<int>(XMPLAYER_ERROR_BUFFER_TOO_SMALL);
    m.attr("ERROR_STATE") = static_cast<int>(XMPLAYER_ERROR_STATE);
    m.attr("ERROR_OUT_OF_MEMORY") = static_cast<int>(XMPLAYER_ERROR_OUT_OF_MEMORY);
    m.attr("ERROR_LOAD") = static_cast<int>(XMPLAYER_ERROR_LOAD);
    m.attr("ERROR_DEVICE") = static_cast<int>(XMPLAYER_ERROR_DEVICE);
    m.attr("ERROR_UNSUPPORTED") = static_cast<int>(XMPLAYER_ERROR_UNSUPPORTED);

    py::class_<Module>(m, "Module")
        .def_static("load", &Module::load)
        .def("close", &Module::close)
        .def_property_readonly("closed", &Module::closed)
        .def("song_info", &Module::songInfo)
        .def("length", &Module::length)
        .def("subsongs", &Module::subsongs);

    py::class_<Player>(m, "Player")
        .def(py::init<int32_t, int32_t, int32_t>())
        .def("close", &Player::close)
        .def_property_readonly("closed", &Player::closed)
        .def("settings", &Player::settings)
        .def("load_memory", &Player::loadMemory)
        .def("set_module", &Player::setModule)
        .def("module", &Player::module)
        .def("unload", &Player::unload)
        .def("song_info", &Player::songInfo)
        .def("length", &Player::length)
        .def("subsongs", &Player::subsongs)
        .def("select_subsong", &Player::selectSubsong)
        .def("subsong", &Player::subsong)
        .def("row_starts", &Player::rowStarts)
        .def("rendered_row_starts", &Player::renderedRowStarts)
        .def("render_into", &Player::renderInto)
        .def("has_ended", &Player::hasEnded)
        .def("restart", &Player::restart)
        .def("seek_frame", &Player::seekFrame)
        .def("seek_seconds", &Player::seekSeconds)
        .def("seek_order", &Player::seekOrder)
        .def("prepare_seeking", &Player::prepareSeeking)
        .def("set_repeat", &Player::setRepeat)
        .def("set_gain", &Player::setGain)
        .def("fade_out", &Player::fadeOut)
        .def("mute_channel", &Player::muteChannel)
        .def("solo_channel", &Player::soloChannel)
        .def("set_muted_channels", &Player::setMutedChannels)
        .def("muted_channels", &Player::mutedChannels)
        .def("position", &Player::position)
        .def("channel_levels", &Player::channelLevels);
}
