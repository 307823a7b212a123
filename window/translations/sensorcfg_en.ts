<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>LogWindow</name>
    <message>
        <source>日志</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>保存(&amp;S)…</source>
        <translation>&amp;Save…</translation>
    </message>
    <message>
        <source>清除(&amp;C)</source>
        <translation>&amp;Clear</translation>
    </message>
    <message>
        <source>保存日志</source>
        <translation>Save Log</translation>
    </message>
    <message>
        <source>无法写入日志文件 %1。</source>
        <translation>Could not write the log file %1.</translation>
    </message>
    <message>
        <source>系统的说明：%1</source>
        <translation>The system says: %1</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>MainWindow</source>
        <translation>MainWindow</translation>
    </message>
    <message>
        <source>串口配置</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>端口号：</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>9600</source>
        <translation>9600</translation>
    </message>
    <message>
        <source>14400</source>
        <translation>14400</translation>
    </message>
    <message>
        <source>19200</source>
        <translation>19200</translation>
    </message>
    <message>
        <source>38400</source>
        <translation>38400</translation>
    </message>
    <message>
        <source>57600</source>
        <translation>57600</translation>
    </message>
    <message>
        <source>115200</source>
        <translation>115200</translation>
    </message>
    <message>
        <source>256000</source>
        <translation>256000</translation>
    </message>
    <message>
        <source>波特率：</source>
        <translation>Baud:</translation>
    </message>
    <message>
        <source>打开串口</source>
        <translation>Open port</translation>
    </message>
    <message>
        <source>模组配置</source>
        <translation>Module settings</translation>
    </message>
    <message>
        <source>配置</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>光感门限：</source>
        <translation>Light level:</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>雷达门限：</source>
        <translation>Radar level:</translation>
    </message>
    <message>
        <source>输出延时：</source>
        <translation>Delay:</translation>
    </message>
    <message>
        <source>模组ID:</source>
        <translation>Module ID:</translation>
    </message>
    <message>
        <source>移动感应</source>
        <translation>Motion</translation>
    </message>
    <message>
        <source>频率高：</source>
        <translation>Freq. high:</translation>
    </message>
    <message>
        <source>封锁时间：</source>
        <translation>Mask time:</translation>
    </message>
    <message>
        <source>阈值：</source>
        <translation>Threshold:</translation>
    </message>
    <message>
        <source>频率低：</source>
        <translation>Freq. low:</translation>
    </message>
    <message>
        <source>距离：</source>
        <translation>Distance:</translation>
    </message>
    <message>
        <source>直流分量：</source>
        <translation>DC part:</translation>
    </message>
    <message>
        <source>控制模式：</source>
        <translation>Mode:</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>模组信息</source>
        <translation>Module info</translation>
    </message>
    <message>
        <source>固件版本：</source>
        <translation>Firmware:</translation>
    </message>
    <message>
        <source>手扫感应</source>
        <translation>Hand sweep</translation>
    </message>
    <message>
        <source>配置状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>端口号</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>打开或关闭所选串口</source>
        <translation>Opens or closes the chosen port</translation>
    </message>
    <message>
        <source>雷达门限</source>
        <translation>Radar level</translation>
    </message>
    <message>
        <source>输出延时</source>
        <translation>Delay</translation>
    </message>
    <message>
        <source>光感门限</source>
        <translation>Light level</translation>
    </message>
    <message>
        <source>模组ID</source>
        <translation>Module ID</translation>
    </message>
    <message>
        <source>读取参数</source>
        <translation>Read parameters</translation>
    </message>
    <message>
        <source>从模组读取参数，填入输入框</source>
        <translation>Reads the module’s parameters into the fields</translation>
    </message>
    <message>
        <source>配置参数</source>
        <translation>Write parameters</translation>
    </message>
    <message>
        <source>把输入框中的参数写入模组</source>
        <translation>Writes the fields’ values to the module</translation>
    </message>
    <message>
        <source>控制模式</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>封锁时间</source>
        <translation>Mask time</translation>
    </message>
    <message>
        <source>阈值</source>
        <translation>Threshold</translation>
    </message>
    <message>
        <source>频率高</source>
        <translation>Frequency high</translation>
    </message>
    <message>
        <source>频率低</source>
        <translation>Frequency low</translation>
    </message>
    <message>
        <source>直流分量</source>
        <translation>DC part</translation>
    </message>
    <message>
        <source>距离</source>
        <translation>Distance</translation>
    </message>
    <message>
        <source>保存参数</source>
        <translation>Save parameters</translation>
    </message>
    <message>
        <source>让模组保存它现在的参数</source>
        <translation>Tells the module to store the parameters it has now</translation>
    </message>
    <message>
        <source>固件版本</source>
        <translation>Firmware version</translation>
    </message>
    <message>
        <source>读取固件版本</source>
        <translation>Read firmware version</translation>
    </message>
    <message>
        <source>从模组读取固件版本</source>
        <translation>Reads the module’s firmware version</translation>
    </message>
    <message>
        <source>最后一次请求的结果：开始、成功或失败</source>
        <translation>The last request’s outcome: started, answered or failed</translation>
    </message>
</context>
<context>
    <name>Mainwindow</name>
    <message>
        <source>没有打开该串口的权限：请把当前用户加入串口设备所属的用户组，然后重新登录。</source>
        <translation>You may not open this port: add your user to the group that owns the port&apos;s device, then log out and in again.</translation>
    </message>
    <message>
        <source>串口设备不存在或已拔出。</source>
        <translation>The port&apos;s device does not exist or was unplugged.</translation>
    </message>
    <message>
        <source>串口驱动不接受该波特率。</source>
        <translation>The port&apos;s driver does not take this baud rate.</translation>
    </message>
    <message>
        <source>没有选择串口。</source>
        <translation>No port is chosen.</translation>
    </message>
    <message>
        <source>数据输入错误</source>
        <translation>Wrong entry</translation>
    </message>
    <message>
        <source>请输入正确数据</source>
        <translation>Please enter whole numbers the module can take.</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>串口发送失败</source>
        <translation>Sending on the port failed.</translation>
    </message>
    <message>
        <source>打开串口</source>
        <translation>Open port</translation>
    </message>
    <message>
        <source>串口已占用</source>
        <translation>The port is held by another program.</translation>
    </message>
    <message>
        <source>串口打开失败</source>
        <translation>The port could not be opened.</translation>
    </message>
    <message>
        <source>关闭串口</source>
        <translation>Close port</translation>
    </message>
    <message>
        <source>串口已关闭。</source>
        <translation>The port is closed.</translation>
    </message>
    <message>
        <source>系统的说明：%1</source>
        <translation>The system says: %1</translation>
    </message>
    <message>
        <source>配置文件(&amp;P)</source>
        <translation>&amp;Profile</translation>
    </message>
    <message>
        <source>打开配置文件(&amp;O)…</source>
        <translation>&amp;Open Profile…</translation>
    </message>
    <message>
        <source>保存配置文件(&amp;S)…</source>
        <translation>&amp;Save Profile…</translation>
    </message>
    <message>
        <source>保存配置文件（含模组ID）(&amp;I)…</source>
        <translation>Save Profile with Module &amp;ID…</translation>
    </message>
    <message>
        <source>保存配置文件</source>
        <translation>Save Profile</translation>
    </message>
    <message>
        <source>配置文件没有保存。</source>
        <translation>The profile was not saved.</translation>
    </message>
    <message>
        <source>“%1”须为 0 到 %2 的整数。</source>
        <translation>“%1” must be a whole number from 0 to %2.</translation>
    </message>
    <message>
        <source>无法写入配置文件 %1。</source>
        <translation>The profile %1 could not be written.</translation>
    </message>
    <message>
        <source>打开配置文件</source>
        <translation>Open Profile</translation>
    </message>
    <message>
        <source>文件中没有%1模组的参数。</source>
        <translation>The file holds no value of the %1 module.</translation>
    </message>
    <message>
        <source>无法读取该文件。</source>
        <translation>The file cannot be read.</translation>
    </message>
    <message>
        <source>文件大于 %1 字节，不是配置文件。</source>
        <translation>The file is larger than %1 bytes: it is no profile.</translation>
    </message>
    <message>
        <source>文件不是配置文件：配置文件是一个 JSON 对象。</source>
        <translation>The file is no profile: a profile is one JSON object.</translation>
    </message>
    <message>
        <source>文件不是%1模组的配置文件：“%2”不是它的参数。</source>
        <translation>The file is no profile of the %1 module: “%2” is none of its values.</translation>
    </message>
    <message>
        <source>“%1”的值 %2 超出范围：须为 0 到 %3 的整数。</source>
        <translation>“%1” is %2 there, out of range: it must be a whole number from 0 to %3.</translation>
    </message>
    <message>
        <source>无法打开配置文件 %1。</source>
        <translation>The profile %1 cannot be opened.</translation>
    </message>
    <message>
        <source>配置文件 (*.json);;所有文件 (*)</source>
        <translation>Profiles (*.json);;All files (*)</translation>
    </message>
    <message>
        <source>模组类型</source>
        <translation>Module kind</translation>
    </message>
    <message>
        <source>尚未发出请求</source>
        <translation>no request yet</translation>
    </message>
    <message>
        <source>正在等待模组应答</source>
        <translation>waiting for the module to answer</translation>
    </message>
    <message>
        <source>模组已应答</source>
        <translation>the module answered</translation>
    </message>
    <message>
        <source>模组没有按时应答</source>
        <translation>the module did not answer in time</translation>
    </message>
    <message>
        <source>配置状态：%1</source>
        <translation>Configuration status: %1</translation>
    </message>
    <message>
        <source>串口 %1 已断开；重新连接后将自动选中。</source>
        <translation>Port %1 is gone; it will be chosen again when it is back.</translation>
    </message>
    <message>
        <source>串口 %1 已重新连接，已选中。</source>
        <translation>Port %1 is back and chosen again.</translation>
    </message>
    <message>
        <source>日志(&amp;L)</source>
        <translation>&amp;Log</translation>
    </message>
    <message>
        <source>日志窗口(&amp;W)</source>
        <translation>Log &amp;Window</translation>
    </message>
    <message>
        <source>日志文件 (*.log *.txt);;所有文件 (*)</source>
        <translation>Log files (*.log *.txt);;All files (*)</translation>
    </message>
</context>
</TS>
