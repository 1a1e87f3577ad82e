import QtQuick 2.15

// Resource paths shared by the main window and the device pages. Callers
// index the tables by position, so the order of every list is fixed.
QtObject {
    readonly property string icon_warning: "qrc:/icon/icon_warning.png"

    readonly property var homePageICON: [
        "qrc:/icon/homepage/no_device.svg",
        "qrc:/icon/homepage/refresh.svg",
        "qrc:/icon/homepage/icon_refresh.png",
        "qrc:/icon/homepage/icon_refresh_load.gif"
    ]

    readonly property var gpuGUI_settingBarICON: [
        "qrc:/rgb_icon/01_SettingBar/RGB_Single.png",
        "qrc:/rgb_icon/01_SettingBar/RGB_Meteor.png",
        "qrc:/rgb_icon/01_SettingBar/RGB_Breathing.png",
        "qrc:/rgb_icon/01_SettingBar/RGB_Ripple.png",
        "qrc:/rgb_icon/01_SettingBar/RGB_DoubleBlink.png",
        "qrc:/rgb_icon/01_SettingBar/RGB_Blink.png",
        "qrc:/rgb_icon/01_SettingBar/RGB_ColorShift.png",
        "qrc:/rgb_icon/01_SettingBar/RGB_Rainbow.png",
        "qrc:/rgb_icon/01_SettingBar/new_hardware monitor.png",
        "qrc:/rgb_icon/01_SettingBar/new_sync with motherboard.png",
        "qrc:/rgb_icon/01_SettingBar/toggle _ off.png",
        "qrc:/rgb_icon/01_SettingBar/toggle _ on.png",
        "qrc:/rgb_icon/01_SettingBar/attention_icon.png",
        "qrc:/rgb_icon/01_SettingBar/RGB_diffuse.png",
        "qrc:/rgb_icon/01_SettingBar/RGB_radiance.png"
    ]

    readonly property var gpuGUI_menuBarICON: [
        "qrc:/rgb_icon/02_MenuBar/Back_homePage.png",
        "qrc:/rgb_icon/02_MenuBar/MenuBar_GPU.png",
        "qrc:/rgb_icon/02_MenuBar/MenuBar_hamburger .png",
        "qrc:/rgb_icon/02_MenuBar/MenuBar_headphones.png",
        "qrc:/rgb_icon/02_MenuBar/MenuBar_keyboard.png",
        "qrc:/rgb_icon/02_MenuBar/MenuBar_mouse.png"
    ]

    readonly property var gpuGUI_favoriteICON: [
        "qrc:/rgb_icon/03_Favorite/fav mode icon_single color.png",
        "qrc:/rgb_icon/03_Favorite/fav mode icon_meteor.png",
        "qrc:/rgb_icon/03_Favorite/fav mode icon_breath.png",
        "qrc:/rgb_icon/03_Favorite/fav mode icon_ripple.png",
        "qrc:/rgb_icon/03_Favorite/fav mode icon_double blink.png",
        "qrc:/rgb_icon/03_Favorite/fav mode icon_blink.png",
        "qrc:/rgb_icon/03_Favorite/fav mode icon_color shift.png",
        "qrc:/rgb_icon/03_Favorite/fav mode icon_rainbow.png",
        "qrc:/rgb_icon/03_Favorite/fav_diffuse.png",
        "qrc:/rgb_icon/03_Favorite/fav_radiance.png"
    ]

    readonly property var gpuGUI_otherICON: [
        "qrc:/rgb_icon/04_Other/_.png",
        "qrc:/rgb_icon/04_Other/Morvale_logo.png",
        "qrc:/rgb_icon/04_Other/illustration.png",
        "qrc:/rgb_icon/04_Other/OtherPrespective.png",
        "qrc:/rgb_icon/04_Other/Zentavo_Logo.png",
        "qrc:/rgb_icon/04_Other/X.png",
        "qrc:/rgb_icon/04_Other/6600/GPU_6600_1.png",
        "qrc:/rgb_icon/04_Other/6600/GPU_6600_2.png",
        "qrc:/rgb_icon/04_Other/6600/GPU_6600_3.png",
        "qrc:/rgb_icon/04_Other/6700-6900/GPU_6700_1.png",
        "qrc:/rgb_icon/04_Other/6700-6900/GPU_6700_2.png",
        "qrc:/rgb_icon/04_Other/6700-6900/GPU_6700_3.png",
        "qrc:/rgb_icon/04_Other/7000/GPU_7900_1.png",
        "qrc:/rgb_icon/04_Other/7000/GPU_7900_2.png",
        "qrc:/rgb_icon/04_Other/7000/GPU_7900_3.png",
        "qrc:/rgb_icon/04_Other/DriverUpdate_icon.png",
        "qrc:/rgb_icon/04_Other/T63W/GPU_T63W_1.png",
        "qrc:/rgb_icon/04_Other/T63W/GPU_T63W_2.png",
        "qrc:/rgb_icon/04_Other/T63W/GPU_T63W_3.png",
        "qrc:/rgb_icon/04_Other/reset to default_default.png",
        "qrc:/rgb_icon/04_Other/reset to default_hover.png",
        "qrc:/rgb_icon/04_Other/support_default.png",
        "qrc:/rgb_icon/04_Other/support_hover.png",
        "qrc:/rgb_icon/04_Other/icon_ notification.png",
        "qrc:/rgb_icon/04_Other/5700/GPU_5700_1.png",
        "qrc:/rgb_icon/04_Other/5700/GPU_5700_2.png",
        "qrc:/rgb_icon/04_Other/5700/GPU_5700_3.png"
    ]

    readonly property var gpuGUI_devicePageICON: [
        "qrc:/rgb_icon/05_DevicePage/1DeviceDetect.png",
        "qrc:/rgb_icon/05_DevicePage/2DeviceDetected.png",
        "qrc:/rgb_icon/05_DevicePage/3DeviceDetected.png",
        "qrc:/rgb_icon/05_DevicePage/4DeviceDetected.png",
        "qrc:/rgb_icon/05_DevicePage/MultipleDeviceDetected.png",
        "qrc:/rgb_icon/05_DevicePage/Help_icon.png"
    ]

    readonly property var mouseGUI_ICON: [
        "qrc:/icon/mouse/About_LOGO.png",
        "qrc:/icon/mouse/Battery_LOGO.png",
        "qrc:/icon/mouse/icon_battery4.svg",
        "qrc:/icon/mouse/Bluetooth_LOGO.png",
        "qrc:/icon/mouse/BTD_LOGO.png",
        "qrc:/icon/mouse/Copy_LOGO.png",
        "qrc:/icon/mouse/Detect_Mouse.png",
        "qrc:/icon/mouse/DPI_LOGO.png",
        "qrc:/icon/mouse/Eco_LOGO.png",
        "qrc:/icon/mouse/Fast_LOGO.png",
        "qrc:/icon/mouse/mouse_Black.png",
        "qrc:/icon/mouse/PollingRate_LOGO.png",
        "qrc:/icon/mouse/Zentavo_LOGO.png",
        "qrc:/icon/mouse/Profile_edit.png",
        "qrc:/icon/mouse/red_dot.png",
        "qrc:/icon/mouse/Search_LOGO.png",
        "qrc:/icon/mouse/Setting_LOGO.png",
        "qrc:/icon/mouse/Checked_icon.png",
        "qrc:/icon/mouse/Information_icon.png",
        "qrc:/icon/mouse/Windows_icon.png",
        "qrc:/icon/mouse/Vector (1).png",
        "qrc:/icon/mouse/rec.png",
        "qrc:/icon/mouse/Launch_icon.png",
        "qrc:/icon/mouse/MacroKey_icons/Add_icon.png",
        "qrc:/icon/mouse/MacroKey_icons/copy_icon.png",
        "qrc:/icon/mouse/MacroKey_icons/delay_icon.png",
        "qrc:/icon/mouse/MacroKey_icons/export_icon.png",
        "qrc:/icon/mouse/MacroKey_icons/import_icon.png",
        "qrc:/icon/mouse/MacroKey_icons/keyboard_icon.png",
        "qrc:/icon/mouse/MacroKey_icons/Mouse_icon.png",
        "qrc:/icon/mouse/MacroKey_icons/PressKey_icon.png",
        "qrc:/icon/mouse/MacroKey_icons/ReleaseKey_icon.png",
        "qrc:/icon/mouse/Mouse_Top_PNG_black_bg_newest 3.png",
        "qrc:/icon/mouse/Calibration_icon.png",
        "qrc:/icon/mouse/Black Mouse_TOP01.png",
        "qrc:/icon/mouse/White Mouse_TOP01.png",
        "qrc:/icon/mouse/mouse_img/DetectDevice_BlackMouse.png",
        "qrc:/icon/mouse/mouse_img/DetectDevice_WhiteMouse.png",
        "qrc:/icon/mouse/mouse_img/Home_BlackMouse.png",
        "qrc:/icon/mouse/mouse_img/Home_WhiteMouse.png",
        "qrc:/icon/mouse/mouse_img/RGB_BlackMouse.png",
        "qrc:/icon/mouse/mouse_img/RGB_WhiteMouse.png",
        "qrc:/icon/mouse/icon_battery_charging3.svg",
        "qrc:/icon/mouse/MacroKey_icons/icon_delete.png",
        "qrc:/icon/mouse/MacroKey_icons/macro_illustration.png"
    ]

    readonly property var mouseCalibration: [
        "qrc:/icon/mouse/calibration/calibration_failed.png",
        "qrc:/icon/mouse/calibration/calibration_loading.png",
        "qrc:/icon/mouse/calibration/calibration_path_active.png",
        "qrc:/icon/mouse/calibration/calibration_path_inactive.png",
        "qrc:/icon/mouse/calibration/calibration_success.png",
        "qrc:/icon/mouse/calibration/icon_timer.png"
    ]

    readonly property var headphoneGUI_ICON: [
        "qrc:/icon/headphone/Customize.png",
        "qrc:/icon/headphone/Gaming.png",
        "qrc:/icon/headphone/Music.png",
        "qrc:/icon/headphone/Speaker.png",
        "qrc:/icon/headphone/Theater.png",
        "qrc:/icon/headphone/Voice.png",
        "qrc:/icon/headphone/equalizer.png",
        "qrc:/icon/headphone/headphone.png",
        "qrc:/icon/headphone/BTD_LOGO.png",
        "qrc:/icon/headphone/Quorix_Orange_Gradient_Reverse_TM.png",
        "qrc:/icon/headphone/EQ chart_Adjustable.svg",
        "qrc:/icon/headphone/EQ chart_inadjustable.svg",
        "qrc:/icon/headphone/changes_saved.svg"
    ]
}
