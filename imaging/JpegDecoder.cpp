#include "imaging/JpegDecoder.h"

#include <jerror.h>

#include "platform/trace/Trace.h"

namespace imaging {

namespace {

// Warnings after which the library makes up or moves entropy data: a marker
// met while a scan still needed bits (its rows padded with zeros), codes that
// are not in the tables, and a restart marker out of sequence that the
// library recovers from by treating a segment as empty or by skipping data.
// Every other warning (stray bytes before a marker, odd scan parameters of a
// sequential picture, a progression that repeats a scan) leaves the rows
// those of the data.
bool damagesData(const jpeg_error_mgr& error) {
    switch (error.msg_code) {
        case JWRN_ARITH_BAD_CODE:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
            return true;
        case JWRN_MUST_RESYNC: {
            // As jpeg_resync_to_restart decides: only a restart marker three
            // to five places away is dropped with the data after it decoded
            // in its place; a marker just ahead leaves a segment empty, one
            // just behind or any other marker skips data.
            const int marker = error.msg_parm.i[0];
            const int desired = error.msg_parm.i[1];
            if (marker < JPEG_RST0 || marker > JPEG_RST0 + 7) {
                return true;
            }
            const int distance = (marker - JPEG_RST0 - desired) & 7;
            return distance < 3 || distance > 5;
        }
        default:
            return false;
    }
}

// The library's texts go to the trace, never to a console.
void outputMessage(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    TRACE("libjpeg: %s", text);
}

}  // namespace

template <class Step>
bool JpegDecoder::guarded(Step&& step) {
    // setjmp returns a second time, with a nonzero value, when a library error jumps here. The
    // jump runs no destructors, so a step must not hold objects that need them, and it is valid
    // only while this call is active, so steps must not nest.
    if (setjmp(error_.jump) != 0) {
        failed_ = true;
        return false;
    }
    step();
    return true;
}

JpegDecoder::JpegDecoder(const unsigned char* data, std::size_t size) : data_(data), size_(size) {
    info_.err = jpeg_std_error(&error_.standard);
    error_.standard.error_exit = errorExit;
    error_.standard.emit_message = emitMessage;
    error_.standard.output_message = outputMessage;
    created_ = guarded([this] { jpeg_create_decompress(&info_); });
}

JpegDecoder::~JpegDecoder() {
    if (created_) {
        jpeg_destroy_decompress(&info_);
    }
}

void JpegDecoder::errorExit(j_common_ptr info) {
    (*info->err->output_message)(info);
    // The cast holds only while standard is the first member of ErrorManager.
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void JpegDecoder::emitMessage(j_common_ptr info, int level) {
    if (level < 0 && damagesData(*info->err)) {
        (*info->err->error_exit)(info);
    }
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
        reinterpret_cast<ErrorManager*>(info->err)->endedEarly = true;
    }
    // Everything else as the library does it: a warning counts, and the
    // first one is shown.
    jpeg_error_mgr* error = info->err;
    if (level < 0) {
        if (error->num_warnings == 0 || error->trace_level >= 3) {
            (*error->output_message)(info);
        }
        ++error->num_warnings;
    } else if (error->trace_level >= level) {
        (*error->output_message)(info);
    }
}

void JpegDecoder::limitWorkingMemory(long bytes) {
    if (created_) {
        info_.mem->max_memory_to_use = bytes;
    }
}

void JpegDecoder::checkScans(j_common_ptr info) {
    const auto* limit = static_cast<const ScanLimit*>(info->client_data);
    const int scan = reinterpret_cast<j_decompress_ptr>(info)->input_scan_number;
    // With a limit of 100, scan 100 still passes and scan 101 ends the decoding.
    if (scan > limit->scans) {
        TRACE("scan %d is beyond the limit of %d", scan, limit->scans);
        std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
    }
}

void JpegDecoder::limitScans(int scans) {
    if (created_) {
        scanLimit_.standard.progress_monitor = checkScans;
        scanLimit_.scans = scans;
        info_.client_data = &scanLimit_;
        info_.progress = &scanLimit_.standard;
    }
}

bool JpegDecoder::endHarmless() {
    if (info_.arith_code) {
        return false;  // the decoder reads zeros past the end without a word
    }
    if (info_.progressive_mode) {
        if (info_.coef_bits == nullptr) {
            return false;
        }
        // coef_bits is 0 for a coefficient received in full precision, -1 for one never sent and
        // positive while low bits are missing. All zeros mean that only the end of the file was
        // lacking.
        for (int component = 0; component < info_.num_components; ++component) {
            for (int coefficient = 0; coefficient < DCTSIZE2; ++coefficient) {
                if (info_.coef_bits[component][coefficient] != 0) {
                    return false;
                }
            }
        }
        return true;
    }
    // With a single scan, data ending inside the coded rows raises JWRN_HIT_MARKER, which already
    // fails. With several, a whole scan could be missing unnoticed. TRUE is the cautious start
    // value.
    boolean multipleScans = TRUE;
    guarded([&] { multipleScans = jpeg_has_multiple_scans(&info_); });
    return !failed_ && !multipleScans;
}

bool JpegDecoder::readHeader() {
    if (!created_ || failed_) {
        return false;
    }
    return guarded([this] {
        // libjpeg reads straight from data_ without copying it, so the caller's bytes must outlive
        // the decoding.
        jpeg_mem_src(&info_, data_, static_cast<unsigned long>(size_));
        jpeg_read_header(&info_, TRUE);
    });
}

bool JpegDecoder::colourSupported() const {
    switch (info_.jpeg_color_space) {
        case JCS_GRAYSCALE:
            return info_.num_components == 1;
        case JCS_YCbCr:
        case JCS_RGB:
            return info_.num_components == 3;
        default:
            return false;
    }
}

template <class Step>
bool JpegDecoder::withOutput(unsigned denominator, Step&& step) {
    if (!created_ || failed_ || !colourSupported()) {
        return false;
    }
    return guarded([this, denominator, &step] {
        // Set after the header is read, since jpeg_read_header puts its defaults here. Each call
        // sets the scale anew, so computeOutputSize and start need the same denominator; 8 turns a
        // width of 4000 into 500.
        info_.out_color_space = JCS_EXT_BGR;
        info_.scale_num = 1;
        info_.scale_denom = denominator;
        step(&info_);
    });
}

bool JpegDecoder::computeOutputSize(unsigned denominator) {
    return withOutput(denominator,
                      [](j_decompress_ptr info) { jpeg_calc_output_dimensions(info); });
}

bool JpegDecoder::start(unsigned denominator) {
    if (!withOutput(denominator, [](j_decompress_ptr info) { jpeg_start_decompress(info); })) {
        return false;
    }
    // A picture of several scans is read in whole by jpeg_start_decompress, so a premature end can
    // show before any row.
    return !endedTooEarly();
}

bool JpegDecoder::endedTooEarly() {
    if (error_.endedEarly && !failed_ && !endHarmless()) {
        TRACE("the data ended before the picture did");
        failed_ = true;
    }
    return failed_;
}

JDIMENSION JpegDecoder::readRows(JSAMPROW* rows, JDIMENSION count) {
    if (failed_) {
        return 0;
    }
    JDIMENSION read = 0;
    if (!guarded([&] { read = jpeg_read_scanlines(&info_, rows, count); })) {
        return 0;
    }
    // May be fewer rows than asked for. Zero means failure, even if some rows were already
    // written.
    return endedTooEarly() ? 0 : read;
}

bool JpegDecoder::finish() {
    return !failed_ && guarded([this] { jpeg_finish_decompress(&info_); });
}

}  // namespace imaging
