#include "atolapi.h"

const char *atolCallName(AtolCall call)
{
    static const char *const names[AtolCallCount] = {
        "open",
        "query_data",
        "fn_query_data",
        "operator_login",
        "open_receipt",
        "registration",
        "payment",
        "receipt_tax",
        "receipt_total",
        "close_receipt",
        "cancel_receipt",
        "check_document_closed",
        "cash_income",
        "cash_outcome",
        "report",
        "begin_nonfiscal_document",
        "end_nonfiscal_document",
        "print_text",
        "print_barcode",
        "write_device_setting",
        "read_device_setting",
        "util_form_tlv",
        "ping_marking_server",
        "get_marking_server_status",
        "begin_marking_code_validation",
        "cancel_marking_code_validation",
        "get_marking_code_validation_status",
        "accept_marking_code",
        "decline_marking_code",
        "check_marking_code_validations_ready",
        "clear_marking_code_validation_result",
    };
    const int i = int(call);
    return i >= 0 && i < AtolCallCount ? names[i] : "unknown";
}
