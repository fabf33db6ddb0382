// libjpeg decompression of one JPEG held in memory, into rows of blue, green,
// red bytes (grayscale pictures come out with the grey in all three).
//
// libjpeg reports a fatal error through the error manager's error_exit, which
// must not return. Ours jumps back (longjmp) into the call of this class that
// reached libjpeg, which then reports failure: the process never ends, and
// the decompressor is destroyed with the object. Warnings after which the
// library would make up rows (a marker inside a scan's data, bad entropy
// codes, a restart marker out of sequence that costs a segment) count as
// errors too, so a broken picture is never passed off as a grey-filled one;
// other warnings (stray bytes before a marker, a bogus progression, odd
// sequential scan parameters) leave every row as the data says and are no
// failure.
//
// Running out of data early (libjpeg's premature-end warning, after which it
// reads an end marker) is no failure by itself: a Huffman-coded picture of
// one scan, or a progressive one whose every coefficient was refined to its
// last bit, had all its data, as any bits really missing are reported as a
// marker hit inside the scan; so a JPEG lacking only its final marker
// decodes. Arithmetic-coded and other multi-scan pictures cannot tell a lost
// end marker from lost data: for them the warning fails the decoding at
// once, unless it comes while finishing, after every row is in.
//
// Every method that may reach an error runs libjpeg under its own jump
// buffer; nothing with a destructor lives in the frames a jump can skip.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace imaging {

class JpegDecoder {
public:
    // The decoder reads data (size bytes, not copied; it must outlive the
    // decoder). Nothing is decoded yet.
    JpegDecoder(const unsigned char* data, std::size_t size);
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Caps the memory libjpeg takes for its own work, above all the
    // whole-picture coefficient buffers of a progressive JPEG, which a few
    // header bytes can make gigabytes large; a picture that needs more
    // fails in start(). Call before start().
    void limitWorkingMemory(long bytes);
    // Fails the decoding once the data starts scan number scans + 1: each
    // scan of a progressive JPEG costs a pass over the whole picture, so a
    // few bytes per scan buy seconds of work. Call before readHeader().
    void limitScans(int scans);
    // Reads the markers up to the first scan. False when the data is not a
    // JPEG picture or is damaged.
    bool readHeader();
    // True when the picture's colours can come out as blue, green, red:
    // grayscale, YCbCr or RGB (not CMYK or YCCK).
    bool colourSupported() const;
    JDIMENSION imageWidth() const { return info_.image_width; }
    JDIMENSION imageHeight() const { return info_.image_height; }

    // The size of the rows start(denominator) would give, in width() and
    // height(), without taking any memory for them. False on an error.
    bool computeOutputSize(unsigned denominator = 1);
    // Starts decompression to 8-bit blue-green-red rows, reduced by
    // 1/denominator (1, 2, 4 or 8) inside the decoder. False on an error.
    bool start(unsigned denominator = 1);
    JDIMENSION width() const { return info_.output_width; }
    JDIMENSION height() const { return info_.output_height; }
    JDIMENSION scanline() const { return info_.output_scanline; }
    std::size_t rowBytes() const {
        return static_cast<std::size_t>(info_.output_width) * info_.output_components;
    }

    // Decodes up to count further rows into rows[0..]; returns how many it
    // wrote, 0 after an error (failed() is then true) or past the last row.
    // A read fails (0) once the data ended early and rows would be made up.
    JDIMENSION readRows(JSAMPROW* rows, JDIMENSION count);
    // Ends the decompression; false on an error (all rows are in by then).
    bool finish();

    bool failed() const { return failed_; }

private:
    struct ErrorManager {
        jpeg_error_mgr standard;  // first: libjpeg sees only this part
        std::jmp_buf jump;
        bool endedEarly = false;  // the premature-end warning came
    };
    // The progress monitor's part, reached through the decompressor's
    // client_data.
    struct ScanLimit {
        jpeg_progress_mgr standard;
        int scans = 0;
    };

    // Sets blue-green-red output reduced by 1/denominator, then runs step
    // on the decompressor under a jump buffer; false when it cannot or failed.
    template <class Step>
    bool withOutput(unsigned denominator, Step&& step);
    static void errorExit(j_common_ptr info);
    static void emitMessage(j_common_ptr info, int level);
    static void checkScans(j_common_ptr info);
    // After an early end: whether the data was whole all the same.
    bool endHarmless();
    // Marks the decoding failed when the data ended early and was not whole.
    bool endedTooEarly();

    // Runs step under a fresh jump buffer; false when libjpeg failed in it.
    template <class Step>
    bool guarded(Step&& step);

    jpeg_decompress_struct info_{};
    ErrorManager error_{};
    ScanLimit scanLimit_{};
    const unsigned char* data_;
    std::size_t size_;
    bool created_ = false;
    bool failed_ = false;
};

}  // namespace imaging
