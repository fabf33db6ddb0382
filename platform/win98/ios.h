// I/O Supervisor declarations: registration packet, linkage block, service
// packets, event packets, DCBs, IOPs and IORs, laid out byte for byte as the
// 32-bit I/O Supervisor defines them.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/win98/types.h"

#pragma pack(push, 1)

// Driver registration packet.
struct DRP {
    char DRP_eyecatch_str[8];
    ULONG DRP_LGN;
    // Addresses are stored as 32-bit words and not as C++ pointers, which would take eight bytes
    // in a 64-bit build and shift the fields that follow.
    ULONG DRP_aer;
    ULONG DRP_ilb;
    char DRP_ascii_name[16];
    UCHAR DRP_revision;
    // This field depends on the packing: the one-byte revision sits at 36, so this starts at 37.
    // Natural alignment would move it to 40 and displace the rest of the packet.
    ULONG DRP_feature_code;
    USHORT DRP_if_requirements;
    UCHAR DRP_bus_type;
    USHORT DRP_reg_result;
    ULONG DRP_reference_data;
    USHORT DRP_reserved1;
    ULONG DRP_reserved2;
};
static_assert(sizeof(DRP) == 56);
static_assert(offsetof(DRP, DRP_LGN) == 8);
static_assert(offsetof(DRP, DRP_aer) == 12);
static_assert(offsetof(DRP, DRP_ilb) == 16);
static_assert(offsetof(DRP, DRP_ascii_name) == 20);
static_assert(offsetof(DRP, DRP_revision) == 36);
static_assert(offsetof(DRP, DRP_feature_code) == 37);
static_assert(offsetof(DRP, DRP_if_requirements) == 41);
static_assert(offsetof(DRP, DRP_bus_type) == 43);
static_assert(offsetof(DRP, DRP_reg_result) == 44);
static_assert(offsetof(DRP, DRP_reference_data) == 46);
static_assert(offsetof(DRP, DRP_reserved1) == 50);
static_assert(offsetof(DRP, DRP_reserved2) == 52);

// The results start at 1, so a zeroed DRP_reg_result matches none of them.
inline constexpr USHORT DRP_REMAIN_RESIDENT = 1;
inline constexpr USHORT DRP_MINIMIZE = 2;
inline constexpr USHORT DRP_ABORT = 3;
inline constexpr UCHAR DRP_BT_SCSI = 1;

// I/O Supervisor linkage block.
struct ILB {
    ULONG ILB_service_rtn;
    ULONG ILB_dprintf_rtn;
    ULONG ILB_Wait_10th_Sec;
    ULONG ILB_internal_request;
    ULONG ILB_io_criteria_rtn;
    ULONG ILB_int_io_criteria_rtn;
    ULONG ILB_dvt;
    ULONG ILB_ios_mem_virt;
    ULONG ILB_enqueue_iop;
    ULONG ILB_dequeue_iop;
    ULONG ILB_reserved_1;
    ULONG ILB_reserved_2;
    // The twelve address-sized words above take 48 bytes. These last four bytes bring the block to
    // the 52 checked below.
    USHORT ILB_flags;
    UCHAR ILB_driver_numb;
    UCHAR ILB_reserved_3;
};
static_assert(sizeof(ILB) == 52);

// Service request packets.
struct ISP {
    // Says which larger packet this head belongs to. The head is the first member of each packet
    // below, so one ISP pointer can carry any of them, and the function code must be read before
    // casting.
    USHORT ISP_func;
    USHORT ISP_result;
};
struct ISP_ddb_create {
    ISP ISP_ddb_hdr;
    USHORT ISP_ddb_size;
    // Starts at 6, right after the four-byte head and the two-byte size, so it is not aligned to
    // four bytes. Access it through the packed struct and do not form a plain ULONG pointer to it.
    ULONG ISP_ddb_ptr;
    UCHAR ISP_ddb_flags;
    UCHAR ISP_ddb_pad;
};
static_assert(sizeof(ISP_ddb_create) == 12);
static_assert(offsetof(ISP_ddb_create, ISP_ddb_ptr) == 6);
struct ISP_calldown_insert {
    ISP ISP_i_cd_hdr;
    ULONG ISP_i_cd_dcb;
    ULONG ISP_i_cd_req;
    ULONG ISP_i_cd_ddb;
    // Two bytes at 0x10, which puts the flags at 0x12 and the group byte at 0x16. The pad byte
    // then rounds the packet up to 24.
    USHORT ISP_i_cd_expan_len;
    ULONG ISP_i_cd_flags;
    UCHAR ISP_i_cd_lgn;
    UCHAR ISP_i_cd_pad;
};
static_assert(sizeof(ISP_calldown_insert) == 24);
static_assert(offsetof(ISP_calldown_insert, ISP_i_cd_flags) == 0x12);
static_assert(offsetof(ISP_calldown_insert, ISP_i_cd_lgn) == 0x16);

inline constexpr USHORT ISP_CREATE_DDB = 0;
inline constexpr USHORT ISP_INSERT_CALLDOWN = 5;

// Asynchronous event packet: the common head and the per-event fields.
struct AEP {
    USHORT AEP_func;
    USHORT AEP_result;
    ULONG AEP_ddb;
    UCHAR AEP_lgn;
    // Explicit filler: packing adds none, and AEP_object has to start at 12.
    UCHAR AEP_align[3];
    ULONG AEP_object;  // DCB or IOP, depending on the event
    UCHAR AEP_bi_flags;
    UCHAR AEP_bi_hi_target;
    UCHAR AEP_bi_hi_lun;
    // The named fields end at 0x13, that is 19 bytes, and 13 more make the fixed size of 32.
    UCHAR AEP_pad[13];
};
static_assert(sizeof(AEP) == 32);
static_assert(offsetof(AEP, AEP_ddb) == 4);
static_assert(offsetof(AEP, AEP_lgn) == 8);
static_assert(offsetof(AEP, AEP_object) == 12);
static_assert(offsetof(AEP, AEP_bi_hi_target) == 0x11);
static_assert(offsetof(AEP, AEP_bi_hi_lun) == 0x12);

inline constexpr USHORT AEP_INITIALIZE = 0;
inline constexpr USHORT AEP_BOOT_COMPLETE = 2;
inline constexpr USHORT AEP_CONFIG_DCB = 3;
inline constexpr USHORT AEP_UNCONFIG_DCB = 4;
inline constexpr USHORT AEP_IOP_TIMEOUT = 5;
inline constexpr USHORT AEP_DEVICE_INQUIRY = 6;
inline constexpr USHORT AEP_HALF_SEC = 7;
inline constexpr USHORT AEP_1_SEC = 8;
inline constexpr USHORT AEP_UNINITIALIZE = 15;
inline constexpr USHORT AEP_MAX_FUNC = 30;

inline constexpr USHORT AEP_SUCCESS = 0;
inline constexpr USHORT AEP_NO_INQ_DATA = 2;
// The fields are unsigned 16-bit, so this is 65535 once promoted to int. A comparison with -1
// would not match.
inline constexpr USHORT AEP_FAILURE = 0xFFFF;

using AsyncEventRoutine = void(AEP* aep);
using IosServiceRoutine = void(ISP* isp);

// One entry of a DCB's call-down chain.
struct DCB_cd_entry {
    ULONG DCB_cd_io_address;
    ULONG DCB_cd_flags;
    ULONG DCB_cd_ddb;
    // Links to the next entry by 32-bit linear address, as the other address fields here do.
    ULONG DCB_cd_next;
    USHORT DCB_cd_expan_off;
    USHORT DCB_cd_layer_flags;
    UCHAR DCB_cd_lgn;
    UCHAR DCB_cd_pad[3];
};
static_assert(sizeof(DCB_cd_entry) == 0x18);

// Physical device control block.
struct DCB {
    ULONG DCB_physical_dcb;
    ULONG DCB_expansion_length;
    ULONG DCB_ptr_cd;
    ULONG DCB_next_dcb;
    ULONG DCB_next_logical_dcb;
    UCHAR DCB_drive_lttr_equiv;
    UCHAR DCB_unit_number;
    USHORT DCB_TSD_Flags;
    ULONG DCB_vrp_ptr;
    ULONG DCB_dmd_flags;
    ULONG DCB_device_flags;
    ULONG DCB_device_flags2;
    ULONG DCB_partition_start;
    ULONG DCB_track_table_ptr;
    ULONG DCB_bds_ptr;
    ULONG DCB_Reserved1;
    ULONG DCB_Reserved2;
    UCHAR DCB_apparent_blk_shift;
    UCHAR DCB_partition_type;
    USHORT DCB_sig;
    UCHAR DCB_device_type;
    UCHAR DCB_reserved_41[3];
    ULONG DCB_Exclusive_VM;
    ULONG DCB_disk_bpb_flags;
    ULONG DCB_cAssoc;
    ULONG DCB_max_xfer_len;
    // Two 32-bit words and not one 64-bit field, so that the struct keeps to the 32-bit types.
    ULONG DCB_actual_sector_cnt[2];
    ULONG DCB_actual_blk_size;
    ULONG DCB_actual_head_cnt;
    ULONG DCB_actual_cyl_cnt;
    ULONG DCB_actual_spt;
    ULONG DCB_next_ddb_dcb;
    ULONG DCB_dev_node;
    UCHAR DCB_bus_type;
    UCHAR DCB_bus_number;
    UCHAR DCB_queue_freeze;
    UCHAR DCB_max_sg_elements;
    // One byte wide, so a count past 255 would wrap to 0.
    UCHAR DCB_io_pend_count;
    UCHAR DCB_lock_count;
    USHORT DCB_SCSI_VSD_FLAGS;
    UCHAR DCB_scsi_target_id;
    UCHAR DCB_scsi_lun;
    UCHAR DCB_scsi_hba;
    UCHAR DCB_max_sense_data_len;
    USHORT DCB_srb_ext_size;
    // From here to DCB_rev_level the fields follow the first 36 bytes of standard SCSI INQUIRY
    // data: 8 of flags, 8 of vendor, 16 of product and 4 of revision. Keep their order and widths
    // together.
    UCHAR DCB_inquiry_flags[8];
    UCHAR DCB_vendor_id[8];
    // Fixed width with no room set aside for a terminator, so text that fills the field must be
    // read with an explicit length.
    UCHAR DCB_product_id[16];
    UCHAR DCB_rev_level[4];
    UCHAR DCB_port_name[8];
    UCHAR DCB_current_unit;
    // The single byte before it leaves this at 0xAF, an odd address offset that holds only under
    // the one-byte packing.
    ULONG DCB_blocked_iop;
    ULONG DCB_vol_unlock_timer;
    UCHAR DCB_byte_B7;
    UCHAR DCB_reserved_b8[8];
};
static_assert(offsetof(DCB, DCB_ptr_cd) == 0x08);
static_assert(offsetof(DCB, DCB_dmd_flags) == 0x1C);
static_assert(offsetof(DCB, DCB_device_flags) == 0x20);
static_assert(offsetof(DCB, DCB_device_type) == 0x40);
static_assert(offsetof(DCB, DCB_max_xfer_len) == 0x50);
static_assert(offsetof(DCB, DCB_bus_number) == 0x75);
static_assert(offsetof(DCB, DCB_max_sg_elements) == 0x77);
static_assert(offsetof(DCB, DCB_scsi_target_id) == 0x7C);
static_assert(offsetof(DCB, DCB_scsi_lun) == 0x7D);
static_assert(offsetof(DCB, DCB_max_sense_data_len) == 0x7F);
static_assert(offsetof(DCB, DCB_inquiry_flags) == 0x82);
static_assert(offsetof(DCB, DCB_vendor_id) == 0x8A);
static_assert(offsetof(DCB, DCB_product_id) == 0x92);
static_assert(offsetof(DCB, DCB_rev_level) == 0xA2);
static_assert(offsetof(DCB, DCB_port_name) == 0xA6);
static_assert(offsetof(DCB, DCB_byte_B7) == 0xB7);
static_assert(sizeof(DCB) == 0xC0);

#pragma pack(pop)

inline constexpr ULONG DCB_DEV_PHYSICAL = 0x00008000;
inline constexpr ULONG DCB_DEV_BUSY = 0x20000000;  // an SRB request is in the port driver
// Zero, so a DCB that was merely cleared already reads as a disk.
inline constexpr UCHAR DCB_type_disk = 0x00;

// Scatter/gather list entry: count in the request's unit, linear address.
struct BlockDev_Scatter_Gather {
    ULONG BD_SG_Count;
    ULONG BD_SG_Buffer_Ptr;
};
static_assert(sizeof(BlockDev_Scatter_Gather) == 8);

// I/O request, embedded in the IOP.
struct IOR {
    // The structs from here on lie outside the packed region. Their fields fall on natural
    // boundaries, so no padding appears and the size checks still hold.
    ULONG IOR_next;
    USHORT IOR_func;
    USHORT IOR_status;
    ULONG IOR_flags;
    ULONG IOR_callback;
    // The start address spans two 32-bit words, giving room for 64 bits.
    ULONG IOR_start_addr[2];
    ULONG IOR_xfer_count;
    ULONG IOR_buffer_ptr;
    ULONG IOR_private_client;
    ULONG IOR_private_IOS;
    ULONG IOR_private_port;
    UCHAR IOR_urequestor_usage[20];
    ULONG IOR_req_req_handle;
    ULONG IOR_req_vol_handle;
    ULONG IOR_sgd_lin_phys;
    // An 8-bit count, so one request can describe at most 255 scatter/gather entries.
    UCHAR IOR_num_sgds;
    UCHAR IOR_vol_designtr;
    USHORT IOR_ios_private_1;
    ULONG IOR_reserved_2[2];
};
static_assert(sizeof(IOR) == 0x58);

// Callback entry of an IOP's callback stack.
struct IOP_callback_entry {
    ULONG IOP_CB_address;
    ULONG IOP_CB_ref_data;
};

// Part of the binary layout: seven entries of 8 bytes after offset 0x2C put the embedded IOR at
// 0x64. A depth of 8 would move it to 0x6C and fail the checks below.
inline constexpr int IOP_CALLBACK_TABLE_DEPTH = 7;

struct IOP {
    ULONG IOP_physical;
    ULONG IOP_physical_dcb;
    ULONG IOP_original_dcb;
    // Change this through iopTimer() below, because two contexts may touch it at once.
    USHORT IOP_timer;
    USHORT IOP_timer_orig;
    ULONG IOP_calldown_ptr;
    ULONG IOP_callback_ptr;
    ULONG IOP_voltrk_vrp;
    ULONG IOP_VM_Handle;
    ULONG IOP_srb;
    ULONG IOP_flags;
    ULONG IOP_reserved_28;
    IOP_callback_entry IOP_callback_table[IOP_CALLBACK_TABLE_DEPTH];
    // Embedded by value, so an IOR's address less 0x64 is the address of its IOP. The IOR offsets
    // checked below are sums of this kind: 0x64 + 0x18 = 0x7C for the transfer count.
    IOR IOP_ior;
};
static_assert(offsetof(IOP, IOP_physical_dcb) == 0x04);
static_assert(offsetof(IOP, IOP_timer) == 0x0C);
static_assert(offsetof(IOP, IOP_timer_orig) == 0x0E);
static_assert(offsetof(IOP, IOP_calldown_ptr) == 0x10);
static_assert(offsetof(IOP, IOP_callback_ptr) == 0x14);
static_assert(offsetof(IOP, IOP_srb) == 0x20);
static_assert(offsetof(IOP, IOP_ior) == 0x64);
static_assert(offsetof(IOP, IOP_ior.IOR_func) == 0x68);
static_assert(offsetof(IOP, IOP_ior.IOR_status) == 0x6A);
static_assert(offsetof(IOP, IOP_ior.IOR_flags) == 0x6C);
static_assert(offsetof(IOP, IOP_ior.IOR_xfer_count) == 0x7C);
static_assert(offsetof(IOP, IOP_ior.IOR_buffer_ptr) == 0x80);

// The request timer: the supervisor's tick counts it down while a port driver
// may restart it from another context, so it is read and written whole.
inline std::atomic_ref<USHORT> iopTimer(IOP* iop) {
    // The atomicity covers accesses made through such a reference; a plain access to IOP_timer at
    // the same time would still be a data race. The field's even offset, 0x0C, gives the alignment
    // a 16-bit atomic needs as long as the IOP itself is aligned.
    return std::atomic_ref<USHORT>(
        *reinterpret_cast<USHORT*>(reinterpret_cast<UCHAR*>(iop) + offsetof(IOP, IOP_timer)));
}

using IopRoutine = void(IOP* iop);

// IOR functions, flags and status codes.
inline constexpr USHORT IOR_READ = 0;
inline constexpr USHORT IOR_WRITE = 1;

// These are single bits to be combined and tested with a mask: a scatter/gather request with a
// valid SRB carries 0x8002.
inline constexpr ULONG IORF_SCATTER_GATHER = 0x00000002;
inline constexpr ULONG IORF_CHAR_COMMAND = 0x00000200;
inline constexpr ULONG IORF_SRB_VALID = 0x00008000;

// Success is zero, so a cleared IOR_status cannot be told from a finished, successful request.
inline constexpr USHORT IORS_SUCCESS = 0x00;
inline constexpr USHORT IORS_CANCELED = 0x11;
inline constexpr USHORT IORS_MEDIA_ERROR = 0x14;
inline constexpr USHORT IORS_INVALID_COMMAND = 0x16;
inline constexpr USHORT IORS_NO_DEVICE = 0x17;
inline constexpr USHORT IORS_NO_MEDIA = 0x18;
inline constexpr USHORT IORS_UNCERTAIN_MEDIA = 0x19;
inline constexpr USHORT IORS_UNREC_ERROR = 0x1A;
inline constexpr USHORT IORS_HW_FAILURE = 0x1B;
inline constexpr USHORT IORS_UNFORMATTED_MEDIA = 0x1C;
inline constexpr USHORT IORS_MEMORY_ERROR = 0x1D;
inline constexpr USHORT IORS_WRITE_PROTECT = 0x1F;
inline constexpr USHORT IORS_NOT_READY = 0x20;

// IOS_Register: records the driver and fills its linkage block.
void IOS_Register(DRP* drp);
