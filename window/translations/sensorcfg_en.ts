<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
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
</context>
<context>
    <name>Mainwindow</name>
    <message>
        <source>没有打开该串口的权限：请把当前用户加入串口设备所属的用户组，然后重新登录。</source>
        <translation>You may not open this port: add your user to the group that owns the port's device, then log out and in again.</translation>
    </message>
    <message>
        <source>串口设备不存在或已拔出。</source>
        <translation>The port's device does not exist or was unplugged.</translation>
    </message>
    <message>
        <source>串口驱动不接受该波特率。</source>
        <translation>The port's driver does not take this baud rate.</translation>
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
</context>
</TS>
