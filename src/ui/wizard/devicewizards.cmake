# The device wizards: each device's page and the wizard that shows it alone.
set(QB_DEVICE_WIZARD_SOURCES
  wizard/cashboxwizardcrm.cpp wizard/cashboxwizardcrm.h
  wizard/cashboxwizarddisplay.cpp wizard/cashboxwizarddisplay.h
  wizard/cashboxwizardegais.cpp wizard/cashboxwizardegais.h
  wizard/cashboxwizardlmchz.cpp wizard/cashboxwizardlmchz.h
  wizard/cashboxwizardpaycard.cpp wizard/cashboxwizardpaycard.h
  wizard/cashboxwizardscale.cpp wizard/cashboxwizardscale.h
  wizard/cashboxwizardshtrihm.cpp wizard/cashboxwizardshtrihm.h
  wizard/devicefields.cpp wizard/devicefields.h
  wizard/pagecrm.cpp wizard/pagecrm.h
  wizard/pagedisplay.cpp wizard/pagedisplay.h
  wizard/pageegais.cpp wizard/pageegais.h
  wizard/pagelmchz.cpp wizard/pagelmchz.h
  wizard/pagepaycard.cpp wizard/pagepaycard.h
  wizard/pagescale.cpp wizard/pagescale.h
  wizard/pageshtrihm.cpp wizard/pageshtrihm.h
  wizard/piritconnectiondialog.cpp wizard/piritconnectiondialog.h
)
