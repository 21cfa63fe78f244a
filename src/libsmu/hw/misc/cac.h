// The activity accumulators (CAC) of the graphics core and of the SoC blocks
// behind RSMU. This device exposes the interface with no blocks and no
// signals: every query answers empty and nothing touches a register.
#pragma once
#include <cstdint>

int get_gc_cac_signal_num(void);
const char *get_gc_cac_signal_name(int signal);
uint64_t read_gc_cac_acc(int dev, int signal);
int set_gc_cac_weight(int dev, int signal, uint32_t weight);
int set_gc_cac_threshold(int dev, uint32_t threshold);
int set_se_cac_threshold(int dev, uint32_t threshold);
int read_gc_cac_weight(int dev, int signal);
int gc_cac_initail(int dev, uint32_t cac_window, uint32_t tdp_window, int enable);

int rsmu_cac_count(void);
int rsmu_cac_group_count(void);
int rsmu_cac_sig_count(int block);
int rsmu_cac_sig_num(int block, int signal);
// Group ids run from 1; 0 is no group.
int rsmu_cac_sig_group_id(int block, int signal);
const char *rsmu_cac_name(int block);
const char *rsmu_cac_sig_name(int block, int signal);
int rsmu_cac_sig_is_reserved(int block, int signal);
int rsmu_cac_sig_is_exported(int block, int signal);
uint64_t rsmu_cac_signal_acc(int dev, int block, int signal);
int rsmu_cac_aggr_count(void);
void rsmu_cac_weight_configure(int count, int start, const uint32_t *weight);
void rsmu_cac_initial(int dev, int block, uint32_t window);
void rsmu_single_cac_initail(int dev, int block, int signal, uint32_t window);
void rsmu_cac_enable(int dev, int block);
void rsmu_single_cac_enable(int dev, int block, int signal);
