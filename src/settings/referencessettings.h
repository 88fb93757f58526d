/*
 * Declares the "references" group, which tunes the background updaters and switches the request
 * handlers on or off. The goods and outcomelist updaters have a page size and an insert sleep,
 * while editnull has just a switch and a delay. Every switch here defaults to on, so a fresh store
 * starts with all of them enabled. The last four delays are declared with a setter alone and carry
 * no default.
 */
#pragma once

#include "settingssection.h"

// Reference data downloads and the offline handlers that use them.
class ReferencesSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit ReferencesSettings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("references"), parent) {}

    // Each declaration ties a getter and a setter to a stored name and a default. The stored name
    // is what finds the value again after a restart, so changing it leaves the saved value behind
    // under the old name.
    QB_SETTING_BOOL(goodsUpdaterEnabled, setGoodsUpdaterEnabled, "goods_updater_enabled", true)
    QB_SETTING_INT(goodsUpdateDelay, setGoodsUpdateDelay, "goods_update_delay", 900000)
    QB_SETTING_INT(goodsUpdatePageSize, setGoodsUpdatePageSize, "goods_update_page_size", 500)
    QB_SETTING_INT(goodsUpdateInsertSleep, setGoodsUpdateInsertSleep, "goods_update_insert_sleep", 10)
    QB_SETTING_BOOL(editnullUpdaterEnabled, setEditnullUpdaterEnabled, "editnull_updater_enabled", true)
    QB_SETTING_INT(editnullUpdateDelay, setEditnullUpdateDelay, "editnull_update_delay", 900000)
    QB_SETTING_BOOL(outcomelistUpdaterEnabled, setOutcomelistUpdaterEnabled, "outcomelist_updater_enabled", true)
    QB_SETTING_INT(outcomelistUpdatePageSize, setOutcomelistUpdatePageSize, "outcomelist_update_page_size", 500)
    QB_SETTING_INT(outcomelistUpdateInsertSleep, setOutcomelistUpdateInsertSleep,
                   "outcomelist_update_insert_sleep", 10)
    QB_SETTING_BOOL(editnullHandlerEnabled, setEditnullHandlerEnabled, "editnull_handler_enabled", true)
    QB_SETTING_BOOL(goodsHandlerEnabled, setGoodsHandlerEnabled, "goods_handler_enabled", true)
    QB_SETTING_BOOL(returnineditHandlerEnabled, setReturnineditHandlerEnabled,
                    "returninedit_handler_enabled", true)
    QB_SETTING_BOOL(returnineditnullHandlerEnabled, setReturnineditnullHandlerEnabled,
                    "returnineditnull_handler_enabled", true)
    QB_SETTING_BOOL(shiftStatusHandlerEnabled, setShiftStatusHandlerEnabled,
                    "shift_status_handler_enabled", true)
    QB_SETTING_INT_WO(setOutcomelistUpdateDelay, "outcomelist_update_delay")
    QB_SETTING_INT_WO(setEditnullPushDelay, "editnull_push_delay")
    QB_SETTING_INT_WO(setOutcomesPushDelay, "outcomes_push_delay")
    QB_SETTING_INT_WO(setReturningPushDelay, "returning_push_delay")
};
