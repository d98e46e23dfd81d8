/*
 * Turns numeric codes into display text through constant tables and, for zones, text back into a
 * code. The code-to-text functions share one linear search and differ in their table, in the text
 * returned for a code without a row, and in the work around the search: event kinds are padded
 * after it, command codes are masked before it. Nothing here changes shared state, so calls may
 * come in any order.
 */
#include "utility/wire/ControllerVocabulary.h"

#include <array>
#include <string_view>

namespace tavok {

namespace {

struct CodeText {
  int32_t code;
  const char* text;
};

// The codes have gaps: 1, 15, 16, 39 and 40 have no row and come out as 未知, unlike 13, whose own
// row says 未知错误.
constexpr CodeText kResultCodes[] = {
    {0, "成功"},
    {2, "时段错误"},
    {3, "超次"},
    {4, "无权限"},
    {5, "读头错误"},
    {6, "过期"},
    {7, "工作模式禁止"},
    {8, "内部错误"},
    {9, "解析号码失败"},
    {10, "过闸超时"},
    {11, "反潜回"},
    {12, "不支持"},
    {13, "未知错误"},
    {14, "失败"},
    {17, "密码错误"},
    {18, "错误的同步类型"},
    {19, "错误的同步消息格式"},
    {20, "同步数据限制"},
    {21, "同步数据数量或者序号不规范"},
    {22, "网络状态未知"},
    {23, "网络断开"},
    {24, "网络恢复"},
    {25, "网络检查重启芯片"},
    {26, "网络检查重启设备"},
    {27, "防冲撞"},
    {28, "门禁人工锁定"},
    {29, "多门互锁"},
    {30, "读写卡失败"},
    {31, "组号错误"},
    {32, "系统状态详情"},
    {33, "黑名单"},
    {34, "存储错误"},
    {35, "未授权"},
    {36, "在内人数过多"},
    {37, "年龄限制"},
    {38, "证件过期"},
    {41, "已挂失"},
};

constexpr CodeText kZones[] = {
    {0, "未知"},
    {1, "外部"},
    {2, "内部"},
    {3, "机密区"},
};

constexpr CodeText kRecordKinds[] = {
    {0, "没有数据"}, {1, "事件记录"}, {2, "刷卡记录"}, {3, "操作日志"}, {255, "无效记录"},
};

// Before padding to 16 bytes.
constexpr CodeText kEventKinds[] = {
    {0, "正常记录"}, {1, "信号状态变化事件"}, {2, "测试记录"}, {3, "异常记录"},
    {4, "消防联动"}, {5, "安全报警"},         {6, "调试"},     {7, "更新配置"},
    {8, "系统维护"}, {9, "远程操作"},
};

// Two texts occur twice (0x12 and 0x36, 0x32 and 0x42), so a name cannot be mapped back to a
// single code.
constexpr CodeText kCommands[] = {
    {0x02, "设备搜索"},     {0x04, "保存基本配置"}, {0x06, "刷新统计"},
    {0x08, "清除统计"},     {0x0A, "重启设备"},     {0x0C, "获取门禁配置"},
    {0x0E, "保存门禁配置"}, {0x10, "远程开门"},     {0x12, "设置权限"},
    {0x14, "删除权限"},     {0x16, "检查权限"},     {0x18, "清除权限"},
    {0x1A, "设置模式"},     {0x1C, "设置上报"},     {0x1E, "获取模式"},
    {0x20, "取内容"},       {0x22, "写内容"},       {0x24, "取门状态"},
    {0x26, "设置时间"},     {0x28, "获取时间"},     {0x30, "取日志"},
    {0x32, "重新启动"},     {0x34, "获取权限"},     {0x36, "设置权限"},
    {0x38, "实时监控"},     {0x40, "清除日志"},     {0x42, "重新启动"},
    {0x44, "消息确认"},     {0x46, "清除缓存证件"}, {0x48, "清除程序"},
    {0x50, "添加权限"},     {0x60, "备份配置"},     {0x62, "备份出厂设置"},
    {0x64, "恢复配置"},     {0x66, "恢复出厂设置"}, {0x70, "连接变化"},
    {0x80, "升级固件"},     {0x82, "蜂鸣器"},       {0x84, "扩展电源开关"},
    {0x86, "迪文屏显示"},   {0x88, "LED显示"},      {0x90, "条屏提示语"},
    {0x92, "TTS放音"},      {0x94, "文本指令"},     {0xE0, "内部未知请求源"},
    {0xE1, "内部定时器"},   {0xE2, "内部初始化"},   {0xE3, "用户物理操作"},
    {0xE4, "拨号或者DHCP"}, {0xE5, "系统启动"},     {0xF1, "填充日志测试"},
    {0xF3, "测试"},         {0xFC, "参数错误"},     {0xFD, "校验错误"},
    {0xFE, "格式错误"},     {0xFF, "非法命令"},
};
// Stops the build when a row is added or dropped without changing the count.
static_assert(std::size(kCommands) == 56);

// N is deduced from the array, so the tables need no end marker and their rows may stand in any
// order.
template <std::size_t N>
const char* lookup(const CodeText (&table)[N], int32_t code, const char* missing) {
  for (const CodeText& row : table)
    if (row.code == code) return row.text;
  return missing;
}

}  // namespace

std::string resultCodeText(int32_t code) { return lookup(kResultCodes, code, "未知"); }

std::string zoneText(int32_t code) { return lookup(kZones, code, ""); }

int32_t zoneCode(const std::string& text) {
  // The row for 0 is skipped because 未知 ends in the same 0 as foreign text; a caller cannot tell
  // the two apart.
  for (const CodeText& row : kZones)
    if (row.code != 0 && text == row.text) return row.code;
  return 0;
}

std::string recordKindText(int32_t code) { return lookup(kRecordKinds, code, "未知类型"); }

std::string eventKindText(int32_t code) {
  std::string text = lookup(kEventKinds, code, "未知");
  // Sizes are unsigned bytes counts, so the check keeps 16 - size from wrapping. In GBK, 正常记录 is 8
  // bytes and gets 8 blanks, while 信号状态变化事件 already fills all 16.
  if (text.size() < 16) text.append(16 - text.size(), ' ');
  return text;
}

// 0x0110 is masked to 0x10 and gives 远程开门; -1 becomes 0xFF and gives 非法命令.
std::string commandName(int32_t code) { return lookup(kCommands, code & 0xFF, ""); }

}  // namespace tavok
