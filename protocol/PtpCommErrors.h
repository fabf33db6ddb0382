// Camera-communication failures, thrown by value inside the camera protocol
// stack and the camera device model. Values from 0x2000 on carry the meanings
// of the picture transfer protocol's response codes.
#pragma once

enum _PTPCommErrors {
    PTP_COMM_OPEN_FAILED = 1,
    PTP_COMM_NO_MEMORY = 2,
    PTP_COMM_IO_FAILED = 3,
    PTP_COMM_INVALID_HANDLE = 8,
    // The table of cameras in use, shared by every process, has no room for
    // another camera.
    PTP_COMM_TABLE_FULL = 9,
    PTP_COMM_LINK_FAILURE = 0x2000,
    PTP_COMM_GENERAL_ERROR = 0x2002,
    PTP_COMM_NOT_SUPPORTED = 0x2005,
    PTP_COMM_INVALID_OBJECT_HANDLE = 0x2009,
    PTP_COMM_OBJECT_WRITE_PROTECTED = 0x200D,
    // The application stopped the transfer through its progress callback.
    PTP_COMM_TRANSACTION_CANCELLED = 0x201F,
};
