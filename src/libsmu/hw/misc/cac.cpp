/*
 * Fixed answers for the whole CAC interface: no function keeps state or looks at its arguments, so
 * calls may come in any order.
 */
#include "libsmu/hw/misc/cac.h"

int get_gc_cac_signal_num(void) { return 0; }
const char *get_gc_cac_signal_name(int) { return "unkown"; }
uint64_t read_gc_cac_acc(int, int) { return 0; }
int set_gc_cac_weight(int, int, uint32_t) { return 0; }
int set_gc_cac_threshold(int, uint32_t) { return 0; }
int set_se_cac_threshold(int, uint32_t) { return 0; }
int read_gc_cac_weight(int, int) { return 0; }
int gc_cac_initail(int, uint32_t, uint32_t, int) { return 0; }

int rsmu_cac_count(void) { return 0; }
int rsmu_cac_group_count(void) { return 0; }
int rsmu_cac_sig_count(int) { return 0; }
int rsmu_cac_sig_num(int, int) { return 0; }
int rsmu_cac_sig_group_id(int, int) { return 0; }
// The name lookups return a literal for any index, so the result is never null and must not be
// freed.
const char *rsmu_cac_name(int) { return "unsupport-cac"; }
const char *rsmu_cac_sig_name(int, int) { return "unsupport-signal"; }
// Reserved answers 1 and exported 0, so a caller that filters on either flag skips the signal.
int rsmu_cac_sig_is_reserved(int, int) { return 1; }
int rsmu_cac_sig_is_exported(int, int) { return 0; }
uint64_t rsmu_cac_signal_acc(int, int, int) { return 0; }
int rsmu_cac_aggr_count(void) { return 0; }
void rsmu_cac_weight_configure(int, int, const uint32_t *) {}
void rsmu_cac_initial(int, int, uint32_t) {}
void rsmu_single_cac_initail(int, int, int, uint32_t) {}
void rsmu_cac_enable(int, int) {}
void rsmu_single_cac_enable(int, int, int) {}
