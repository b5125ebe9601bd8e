/*
 * Supplies the installer's messages in twelve languages. The texts sit in constant tables, and
 * during static initialisation build_langs turns them into g_langs, keyed by language id and then
 * by text id. set_resource_lang chooses the language, LoadResString looks an id up under it and
 * widens the UTF-8 text through widen_lib, and load_res_string_with puts one value into the
 * result. A language has to be chosen first: g_curLang starts as kLangNone, which has no table, so
 * lookups give empty strings until then. An empty string is also the only sign of an unknown id.
 */
#include "resources/resources.h"

#include <cstddef>
#include <utility>

#include "platform/text.h"

namespace {

// One row of a language table. Both members point at string literals, so a table is constant data
// that owns nothing and is already in place when build_langs reads it early in start-up. The u8
// literals initialise const char* only up to C++17; in C++20 they become arrays of char8_t and
// these rows would no longer compile.
struct StringPair {
  // The key that callers pass to LoadResString. It is compared byte by byte, so a changed letter
  // or a different case makes the row unreachable under the old name.
  const char* id;
  // What the user reads, in UTF-8. Marks inside it, such as the "&" in "&Folder:" or the angle
  // brackets in "<Product>", are not interpreted here: LoadResString returns them with the rest of
  // the text.
  const char* text;
};

// One table per language, every table with the same 32 identifiers in the
// same order. Texts are UTF-8; "%1" in a text is where a path goes
// (load_res_string_with).

const StringPair kStringsEn[] = {
    {"IDS_WIZARD_BACK", u8"< Back"},
    {"IDS_WIZARD_NEXT", u8"Next >"},
    {"IDS_WIZARD_FINISH", u8"Finish"},
    {"IDS_WIZARD_CANCEL", u8"Cancel"},
    {"IDS_ACCEPT_CANCEL", u8"Do you really want to cancel installation?"},
    {"IDS_TITLE_INSTALLER", u8"Installing configuration"},
    {"IDS_PREPARECOPY", u8"Preparing to copy..."},
    {"IDS_INSTALL_ERROR", u8"Installation error"},
    {"IDS_ERROR_NOSOURCE", u8"Distribution kit file tolm8.dkx not found."},
    {"IDS_ERROR_NOTARGET", u8"Installation of templates to the current directory is not supported."},
    {"IDS_ERROR_NOSPACE", u8"Insufficient space available in the directory Temp."},
    {"IDS_CHOOSEDIR_FOLDER", u8"&Folder:"},
    {"IDS_CHOOSEDIR_TITLE", u8"Choose Directory"},
    {"IDR_MAINFRAME", u8"Installing configuration"},
    {"IDS_SETUP_EMPTYTARGET", u8"Specify correct path to template directory."},
    {"IDS_INSTALL_FINISH", u8"Copying complete..."},
    {"IDS_ERROR_DAMAGEDSOURCE", u8"Distribution kit file tolm8.dkx corrupted or not designed for this installation program."},
    {"IDS_DEFPRODUCT", u8"<Product>"},
    {"IDS_DEFPROVIDER", u8"<Vendor>"},
    {"IDS_SUCCESS_FINISH", u8"Configuration installed successfully."},
    {"IDS_SUCCESS_OPENDESCR", u8"Open description of distribution package"},
    {"IDS_PROGRESS_START", u8"Files being copied..."},
    {"IDS_ERROR_FINISH", u8"An error occurred during the installation process. Installation canceled. Template directory has not been changed."},
    {"IDS_CANCEL_FINISH", u8"Installation canceled. Template directory has not been changed."},
    {"IDS_BROWSE_SELDIR", u8"Directory selected:"},
    {"IDS_BROWSE_OK", u8"Select"},
    {"IDS_BROWSE_CANCEL", u8"Cancel"},
    {"IDS_WELCOME_TITLE", u8"Welcome to the product installation program"},
    {"IDS_SETUP_EXISTEDTARGET", u8"The installation directory contains files that may be changed during the installation process. Do you want to continue?"},
    {"IDS_DESTINATION_PROMPT", u8"Specify path to template directory. The installation program will install templates and configuration files to the specified directory."},
    {"IDS_TEMPLATE_CATALOG", u8"Template directory:"},
    {"IDS_ERROR_KITFILE", u8"Path of the distribution kit file: %1"},
    {"IDS_WAIT_TARGET", u8"Another installation into this template directory is in progress. Waiting for it to finish..."},
};

// There is no fallback from one language to another. If a row were dropped here, LoadResString
// would return an empty string for that id in Russian even though kStringsEn still has it, so a
// new id needs a row in each of the twelve tables. Cyrillic letters take two bytes each in UTF-8:
// "Готово" is 12 bytes here and 6 units once widened under a UTF-8 locale.
const StringPair kStringsRu[] = {
    {"IDS_WIZARD_BACK", u8"< Назад"},
    {"IDS_WIZARD_NEXT", u8"Далее >"},
    {"IDS_WIZARD_FINISH", u8"Готово"},
    {"IDS_WIZARD_CANCEL", u8"Отмена"},
    {"IDS_ACCEPT_CANCEL", u8"Вы действительно хотите прервать установку?"},
    {"IDS_TITLE_INSTALLER", u8"Установка конфигурации"},
    {"IDS_PREPARECOPY", u8"Подготовка к копированию..."},
    {"IDS_INSTALL_ERROR", u8"Ошибка установки"},
    {"IDS_ERROR_NOSOURCE", u8"Файл дистрибутива tolm8.dkx не найден."},
    {"IDS_ERROR_NOTARGET", u8"Установка шаблонов в текущий каталог не поддерживается."},
    {"IDS_ERROR_NOSPACE", u8"Недостаточно свободного места в каталоге Temp."},
    {"IDS_CHOOSEDIR_FOLDER", u8"&Папка:"},
    {"IDS_CHOOSEDIR_TITLE", u8"Выбор каталога"},
    {"IDR_MAINFRAME", u8"Установка конфигурации"},
    {"IDS_SETUP_EMPTYTARGET", u8"Укажите правильный путь к каталогу шаблонов."},
    {"IDS_INSTALL_FINISH", u8"Копирование завершено..."},
    {"IDS_ERROR_DAMAGEDSOURCE", u8"Файл дистрибутива tolm8.dkx повреждён или не предназначен для этой программы установки."},
    {"IDS_DEFPRODUCT", u8"<Продукт>"},
    {"IDS_DEFPROVIDER", u8"<Поставщик>"},
    {"IDS_SUCCESS_FINISH", u8"Конфигурация успешно установлена."},
    {"IDS_SUCCESS_OPENDESCR", u8"Открыть описание дистрибутива"},
    {"IDS_PROGRESS_START", u8"Идёт копирование файлов..."},
    {"IDS_ERROR_FINISH", u8"Во время установки произошла ошибка. Установка прервана. Каталог шаблонов не изменён."},
    {"IDS_CANCEL_FINISH", u8"Установка прервана. Каталог шаблонов не изменён."},
    {"IDS_BROWSE_SELDIR", u8"Выбран каталог:"},
    {"IDS_BROWSE_OK", u8"Выбрать"},
    {"IDS_BROWSE_CANCEL", u8"Отмена"},
    {"IDS_WELCOME_TITLE", u8"Вас приветствует программа установки продукта"},
    {"IDS_SETUP_EXISTEDTARGET", u8"Каталог установки содержит файлы, которые могут быть изменены во время установки. Продолжить?"},
    {"IDS_DESTINATION_PROMPT", u8"Укажите путь к каталогу шаблонов. Программа установки скопирует шаблоны и файлы конфигурации в указанный каталог."},
    {"IDS_TEMPLATE_CATALOG", u8"Каталог шаблонов:"},
    {"IDS_ERROR_KITFILE", u8"Путь к файлу дистрибутива: %1"},
    {"IDS_WAIT_TARGET", u8"В этот каталог шаблонов уже идёт другая установка. Ожидание её завершения..."},
};

// IDS_TITLE_INSTALLER and IDR_MAINFRAME carry the same text, here as in the other tables, and so
// do IDS_WIZARD_CANCEL and IDS_BROWSE_CANCEL. They are still separate rows with separate ids:
// rewording one leaves the other as it was, so a change meant for both has to be made twice in
// each language.
const StringPair kStringsUk[] = {
    {"IDS_WIZARD_BACK", u8"< Попередня"},
    {"IDS_WIZARD_NEXT", u8"Наступна >"},
    {"IDS_WIZARD_FINISH", u8"Готово"},
    {"IDS_WIZARD_CANCEL", u8"Скасувати"},
    {"IDS_ACCEPT_CANCEL", u8"Ви справді бажаєте скасувати встановлення?"},
    {"IDS_TITLE_INSTALLER", u8"Встановлення конфігурації"},
    {"IDS_PREPARECOPY", u8"Підготовка до копіювання..."},
    {"IDS_INSTALL_ERROR", u8"Помилка встановлення"},
    {"IDS_ERROR_NOSOURCE", u8"Файл дистрибутива tolm8.dkx не знайдено."},
    {"IDS_ERROR_NOTARGET", u8"Встановлення шаблонів у поточний каталог не підтримується."},
    {"IDS_ERROR_NOSPACE", u8"Недостатньо вільного місця в каталозі Temp."},
    {"IDS_CHOOSEDIR_FOLDER", u8"&Тека:"},
    {"IDS_CHOOSEDIR_TITLE", u8"Вибір каталогу"},
    {"IDR_MAINFRAME", u8"Встановлення конфігурації"},
    {"IDS_SETUP_EMPTYTARGET", u8"Вкажіть правильний шлях до каталогу шаблонів."},
    {"IDS_INSTALL_FINISH", u8"Копіювання завершено..."},
    {"IDS_ERROR_DAMAGEDSOURCE", u8"Файл дистрибутива tolm8.dkx пошкоджений або не призначений для цієї програми встановлення."},
    {"IDS_DEFPRODUCT", u8"<Продукт>"},
    {"IDS_DEFPROVIDER", u8"<Постачальник>"},
    {"IDS_SUCCESS_FINISH", u8"Конфігурацію успішно встановлено."},
    {"IDS_SUCCESS_OPENDESCR", u8"Відкрити опис дистрибутива"},
    {"IDS_PROGRESS_START", u8"Триває копіювання файлів..."},
    {"IDS_ERROR_FINISH", u8"Під час встановлення сталася помилка. Встановлення скасовано. Каталог шаблонів не змінено."},
    {"IDS_CANCEL_FINISH", u8"Встановлення скасовано. Каталог шаблонів не змінено."},
    {"IDS_BROWSE_SELDIR", u8"Вибрано каталог:"},
    {"IDS_BROWSE_OK", u8"Вибрати"},
    {"IDS_BROWSE_CANCEL", u8"Скасувати"},
    {"IDS_WELCOME_TITLE", u8"Вас вітає програма встановлення продукту"},
    {"IDS_SETUP_EXISTEDTARGET", u8"Каталог встановлення містить файли, які можуть бути змінені під час встановлення. Продовжити?"},
    {"IDS_DESTINATION_PROMPT", u8"Вкажіть шлях до каталогу шаблонів. Програма встановлення скопіює шаблони та файли конфігурації у вказаний каталог."},
    {"IDS_TEMPLATE_CATALOG", u8"Каталог шаблонів:"},
    {"IDS_ERROR_KITFILE", u8"Шлях до файлу дистрибутива: %1"},
    {"IDS_WAIT_TARGET", u8"У цей каталог шаблонів уже триває інше встановлення. Очікування його завершення..."},
};

// The kit file name tolm8.dkx is written out inside the texts of IDS_ERROR_NOSOURCE and
// IDS_ERROR_DAMAGEDSOURCE rather than filled in through "%1". A different name would therefore
// mean editing two rows in each of the twelve tables, 24 texts in all. Only IDS_ERROR_KITFILE
// takes a path at run time.
const StringPair kStringsLv[] = {
    {"IDS_WIZARD_BACK", u8"< Atpakaļ"},
    {"IDS_WIZARD_NEXT", u8"Tālāk >"},
    {"IDS_WIZARD_FINISH", u8"Pabeigt"},
    {"IDS_WIZARD_CANCEL", u8"Atcelt"},
    {"IDS_ACCEPT_CANCEL", u8"Vai tiešām vēlaties atcelt instalēšanu?"},
    {"IDS_TITLE_INSTALLER", u8"Konfigurācijas instalēšana"},
    {"IDS_PREPARECOPY", u8"Sagatavošanās kopēšanai..."},
    {"IDS_INSTALL_ERROR", u8"Instalēšanas kļūda"},
    {"IDS_ERROR_NOSOURCE", u8"Instalācijas pakotnes fails tolm8.dkx nav atrasts."},
    {"IDS_ERROR_NOTARGET", u8"Veidņu instalēšana pašreizējā direktorijā netiek atbalstīta."},
    {"IDS_ERROR_NOSPACE", u8"Direktorijā Temp nepietiek brīvas vietas."},
    {"IDS_CHOOSEDIR_FOLDER", u8"&Mape:"},
    {"IDS_CHOOSEDIR_TITLE", u8"Direktorija izvēle"},
    {"IDR_MAINFRAME", u8"Konfigurācijas instalēšana"},
    {"IDS_SETUP_EMPTYTARGET", u8"Norādiet pareizu ceļu uz veidņu direktoriju."},
    {"IDS_INSTALL_FINISH", u8"Kopēšana pabeigta..."},
    {"IDS_ERROR_DAMAGEDSOURCE", u8"Instalācijas pakotnes fails tolm8.dkx ir bojāts vai nav paredzēts šai instalēšanas programmai."},
    {"IDS_DEFPRODUCT", u8"<Produkts>"},
    {"IDS_DEFPROVIDER", u8"<Piegādātājs>"},
    {"IDS_SUCCESS_FINISH", u8"Konfigurācija ir veiksmīgi instalēta."},
    {"IDS_SUCCESS_OPENDESCR", u8"Atvērt instalācijas pakotnes aprakstu"},
    {"IDS_PROGRESS_START", u8"Notiek failu kopēšana..."},
    {"IDS_ERROR_FINISH", u8"Instalēšanas laikā radās kļūda. Instalēšana ir atcelta. Veidņu direktorijs nav mainīts."},
    {"IDS_CANCEL_FINISH", u8"Instalēšana ir atcelta. Veidņu direktorijs nav mainīts."},
    {"IDS_BROWSE_SELDIR", u8"Izvēlētais direktorijs:"},
    {"IDS_BROWSE_OK", u8"Izvēlēties"},
    {"IDS_BROWSE_CANCEL", u8"Atcelt"},
    {"IDS_WELCOME_TITLE", u8"Laipni lūdzam produkta instalēšanas programmā"},
    {"IDS_SETUP_EXISTEDTARGET", u8"Instalēšanas direktorijā ir faili, kas instalēšanas laikā var tikt mainīti. Vai vēlaties turpināt?"},
    {"IDS_DESTINATION_PROMPT", u8"Norādiet ceļu uz veidņu direktoriju. Instalēšanas programma instalēs veidnes un konfigurācijas failus norādītajā direktorijā."},
    {"IDS_TEMPLATE_CATALOG", u8"Veidņu direktorijs:"},
    {"IDS_ERROR_KITFILE", u8"Instalācijas pakotnes faila ceļš: %1"},
    {"IDS_WAIT_TARGET", u8"Šajā veidņu direktorijā jau notiek cita instalēšana. Tiek gaidīta tās pabeigšana..."},
};

// Byte length and character count differ wherever a letter is not ASCII. "Atšaukti" has 8 letters
// but 9 bytes, because "š" takes two. Anything that measures or cuts a text should work on the
// wide string that LoadResString returns, where under a UTF-8 locale each of these letters is one
// unit.
const StringPair kStringsLt[] = {
    {"IDS_WIZARD_BACK", u8"< Atgal"},
    {"IDS_WIZARD_NEXT", u8"Toliau >"},
    {"IDS_WIZARD_FINISH", u8"Baigti"},
    {"IDS_WIZARD_CANCEL", u8"Atšaukti"},
    {"IDS_ACCEPT_CANCEL", u8"Ar tikrai norite atšaukti diegimą?"},
    {"IDS_TITLE_INSTALLER", u8"Konfigūracijos diegimas"},
    {"IDS_PREPARECOPY", u8"Ruošiamasi kopijuoti..."},
    {"IDS_INSTALL_ERROR", u8"Diegimo klaida"},
    {"IDS_ERROR_NOSOURCE", u8"Diegimo paketo failas tolm8.dkx nerastas."},
    {"IDS_ERROR_NOTARGET", u8"Šablonų diegimas į dabartinį katalogą nepalaikomas."},
    {"IDS_ERROR_NOSPACE", u8"Kataloge Temp nepakanka laisvos vietos."},
    {"IDS_CHOOSEDIR_FOLDER", u8"&Aplankas:"},
    {"IDS_CHOOSEDIR_TITLE", u8"Katalogo pasirinkimas"},
    {"IDR_MAINFRAME", u8"Konfigūracijos diegimas"},
    {"IDS_SETUP_EMPTYTARGET", u8"Nurodykite teisingą kelią į šablonų katalogą."},
    {"IDS_INSTALL_FINISH", u8"Kopijavimas baigtas..."},
    {"IDS_ERROR_DAMAGEDSOURCE", u8"Diegimo paketo failas tolm8.dkx sugadintas arba neskirtas šiai diegimo programai."},
    {"IDS_DEFPRODUCT", u8"<Produktas>"},
    {"IDS_DEFPROVIDER", u8"<Tiekėjas>"},
    {"IDS_SUCCESS_FINISH", u8"Konfigūracija sėkmingai įdiegta."},
    {"IDS_SUCCESS_OPENDESCR", u8"Atverti diegimo paketo aprašą"},
    {"IDS_PROGRESS_START", u8"Kopijuojami failai..."},
    {"IDS_ERROR_FINISH", u8"Diegimo metu įvyko klaida. Diegimas atšauktas. Šablonų katalogas nepakeistas."},
    {"IDS_CANCEL_FINISH", u8"Diegimas atšauktas. Šablonų katalogas nepakeistas."},
    {"IDS_BROWSE_SELDIR", u8"Pasirinktas katalogas:"},
    {"IDS_BROWSE_OK", u8"Pasirinkti"},
    {"IDS_BROWSE_CANCEL", u8"Atšaukti"},
    {"IDS_WELCOME_TITLE", u8"Sveiki atvykę į produkto diegimo programą"},
    {"IDS_SETUP_EXISTEDTARGET", u8"Diegimo kataloge yra failų, kurie diegimo metu gali būti pakeisti. Ar norite tęsti?"},
    {"IDS_DESTINATION_PROMPT", u8"Nurodykite kelią į šablonų katalogą. Diegimo programa įdiegs šablonus ir konfigūracijos failus į nurodytą katalogą."},
    {"IDS_TEMPLATE_CATALOG", u8"Šablonų katalogas:"},
    {"IDS_ERROR_KITFILE", u8"Diegimo paketo failo kelias: %1"},
    {"IDS_WAIT_TARGET", u8"Į šį šablonų katalogą jau vyksta kitas diegimas. Laukiama, kol jis baigsis..."},
};

// Some texts here, such as "< Назад" and "Готово", are the same as in kStringsRu. The tables share
// no rows, though, so correcting a Russian text does not alter the Bulgarian one, and each
// language can be reworded on its own.
const StringPair kStringsBg[] = {
    {"IDS_WIZARD_BACK", u8"< Назад"},
    {"IDS_WIZARD_NEXT", u8"Напред >"},
    {"IDS_WIZARD_FINISH", u8"Готово"},
    {"IDS_WIZARD_CANCEL", u8"Отказ"},
    {"IDS_ACCEPT_CANCEL", u8"Наистина ли искате да прекратите инсталирането?"},
    {"IDS_TITLE_INSTALLER", u8"Инсталиране на конфигурацията"},
    {"IDS_PREPARECOPY", u8"Подготовка за копиране..."},
    {"IDS_INSTALL_ERROR", u8"Грешка при инсталирането"},
    {"IDS_ERROR_NOSOURCE", u8"Файлът на инсталационния пакет tolm8.dkx не е намерен."},
    {"IDS_ERROR_NOTARGET", u8"Инсталирането на шаблони в текущата директория не се поддържа."},
    {"IDS_ERROR_NOSPACE", u8"Няма достатъчно свободно място в директорията Temp."},
    {"IDS_CHOOSEDIR_FOLDER", u8"&Папка:"},
    {"IDS_CHOOSEDIR_TITLE", u8"Избор на директория"},
    {"IDR_MAINFRAME", u8"Инсталиране на конфигурацията"},
    {"IDS_SETUP_EMPTYTARGET", u8"Посочете правилен път до директорията с шаблони."},
    {"IDS_INSTALL_FINISH", u8"Копирането завърши..."},
    {"IDS_ERROR_DAMAGEDSOURCE", u8"Файлът на инсталационния пакет tolm8.dkx е повреден или не е предназначен за тази инсталационна програма."},
    {"IDS_DEFPRODUCT", u8"<Продукт>"},
    {"IDS_DEFPROVIDER", u8"<Доставчик>"},
    {"IDS_SUCCESS_FINISH", u8"Конфигурацията е инсталирана успешно."},
    {"IDS_SUCCESS_OPENDESCR", u8"Отваряне на описанието на инсталационния пакет"},
    {"IDS_PROGRESS_START", u8"Копиране на файловете..."},
    {"IDS_ERROR_FINISH", u8"По време на инсталирането възникна грешка. Инсталирането е прекратено. Директорията с шаблони не е променена."},
    {"IDS_CANCEL_FINISH", u8"Инсталирането е прекратено. Директорията с шаблони не е променена."},
    {"IDS_BROWSE_SELDIR", u8"Избрана директория:"},
    {"IDS_BROWSE_OK", u8"Избор"},
    {"IDS_BROWSE_CANCEL", u8"Отказ"},
    {"IDS_WELCOME_TITLE", u8"Добре дошли в програмата за инсталиране на продукта"},
    {"IDS_SETUP_EXISTEDTARGET", u8"Инсталационната директория съдържа файлове, които може да бъдат променени по време на инсталирането. Искате ли да продължите?"},
    {"IDS_DESTINATION_PROMPT", u8"Посочете пътя до директорията с шаблони. Инсталационната програма ще инсталира шаблоните и конфигурационните файлове в посочената директория."},
    {"IDS_TEMPLATE_CATALOG", u8"Директория с шаблони:"},
    {"IDS_ERROR_KITFILE", u8"Път до файла на инсталационния пакет: %1"},
    {"IDS_WAIT_TARGET", u8"В тази директория с шаблони вече тече друго инсталиране. Изчакване то да приключи..."},
};

// The text of IDS_ERROR_FINISH ends with the two sentences that make up IDS_CANCEL_FINISH, here as
// in the English table. They are stored twice, not joined at run time, so a new wording of the
// cancel message has to be repeated in the error message to keep the two alike.
const StringPair kStringsDe[] = {
    {"IDS_WIZARD_BACK", u8"< Zurück"},
    {"IDS_WIZARD_NEXT", u8"Weiter >"},
    {"IDS_WIZARD_FINISH", u8"Fertigstellen"},
    {"IDS_WIZARD_CANCEL", u8"Abbrechen"},
    {"IDS_ACCEPT_CANCEL", u8"Möchten Sie die Installation wirklich abbrechen?"},
    {"IDS_TITLE_INSTALLER", u8"Konfiguration wird installiert"},
    {"IDS_PREPARECOPY", u8"Kopieren wird vorbereitet..."},
    {"IDS_INSTALL_ERROR", u8"Installationsfehler"},
    {"IDS_ERROR_NOSOURCE", u8"Die Distributionsdatei tolm8.dkx wurde nicht gefunden."},
    {"IDS_ERROR_NOTARGET", u8"Die Installation von Vorlagen in das aktuelle Verzeichnis wird nicht unterstützt."},
    {"IDS_ERROR_NOSPACE", u8"Im Verzeichnis Temp ist nicht genügend Speicherplatz verfügbar."},
    {"IDS_CHOOSEDIR_FOLDER", u8"&Ordner:"},
    {"IDS_CHOOSEDIR_TITLE", u8"Verzeichnis auswählen"},
    {"IDR_MAINFRAME", u8"Konfiguration wird installiert"},
    {"IDS_SETUP_EMPTYTARGET", u8"Geben Sie einen gültigen Pfad zum Vorlagenverzeichnis an."},
    {"IDS_INSTALL_FINISH", u8"Kopieren abgeschlossen..."},
    {"IDS_ERROR_DAMAGEDSOURCE", u8"Die Distributionsdatei tolm8.dkx ist beschädigt oder nicht für dieses Installationsprogramm bestimmt."},
    {"IDS_DEFPRODUCT", u8"<Produkt>"},
    {"IDS_DEFPROVIDER", u8"<Hersteller>"},
    {"IDS_SUCCESS_FINISH", u8"Die Konfiguration wurde erfolgreich installiert."},
    {"IDS_SUCCESS_OPENDESCR", u8"Beschreibung des Distributionspakets öffnen"},
    {"IDS_PROGRESS_START", u8"Dateien werden kopiert..."},
    {"IDS_ERROR_FINISH", u8"Während der Installation ist ein Fehler aufgetreten. Die Installation wurde abgebrochen. Das Vorlagenverzeichnis wurde nicht geändert."},
    {"IDS_CANCEL_FINISH", u8"Die Installation wurde abgebrochen. Das Vorlagenverzeichnis wurde nicht geändert."},
    {"IDS_BROWSE_SELDIR", u8"Ausgewähltes Verzeichnis:"},
    {"IDS_BROWSE_OK", u8"Auswählen"},
    {"IDS_BROWSE_CANCEL", u8"Abbrechen"},
    {"IDS_WELCOME_TITLE", u8"Willkommen beim Installationsprogramm des Produkts"},
    {"IDS_SETUP_EXISTEDTARGET", u8"Das Installationsverzeichnis enthält Dateien, die während der Installation geändert werden können. Möchten Sie fortfahren?"},
    {"IDS_DESTINATION_PROMPT", u8"Geben Sie den Pfad zum Vorlagenverzeichnis an. Das Installationsprogramm installiert die Vorlagen und Konfigurationsdateien in das angegebene Verzeichnis."},
    {"IDS_TEMPLATE_CATALOG", u8"Vorlagenverzeichnis:"},
    {"IDS_ERROR_KITFILE", u8"Pfad der Distributionsdatei: %1"},
    {"IDS_WAIT_TARGET", u8"In dieses Vorlagenverzeichnis wird bereits eine andere Installation ausgeführt. Es wird auf ihr Ende gewartet..."},
};

// The Romanian letters are the comma-below forms: "ș" is U+0219, bytes C8 99. The Turkish table
// uses the cedilla letter "ş", U+015F, bytes C5 9F. They look nearly alike but are different
// characters, so copying words or letters between the two tables would put the wrong one into a
// text, and a search for the right one would miss it.
const StringPair kStringsRo[] = {
    {"IDS_WIZARD_BACK", u8"< Înapoi"},
    {"IDS_WIZARD_NEXT", u8"Înainte >"},
    {"IDS_WIZARD_FINISH", u8"Terminare"},
    {"IDS_WIZARD_CANCEL", u8"Anulare"},
    {"IDS_ACCEPT_CANCEL", u8"Sigur doriți să anulați instalarea?"},
    {"IDS_TITLE_INSTALLER", u8"Instalarea configurației"},
    {"IDS_PREPARECOPY", u8"Se pregătește copierea..."},
    {"IDS_INSTALL_ERROR", u8"Eroare la instalare"},
    {"IDS_ERROR_NOSOURCE", u8"Fișierul pachetului de distribuție tolm8.dkx nu a fost găsit."},
    {"IDS_ERROR_NOTARGET", u8"Instalarea șabloanelor în directorul curent nu este acceptată."},
    {"IDS_ERROR_NOSPACE", u8"Nu există suficient spațiu liber în directorul Temp."},
    {"IDS_CHOOSEDIR_FOLDER", u8"&Dosar:"},
    {"IDS_CHOOSEDIR_TITLE", u8"Alegeți directorul"},
    {"IDR_MAINFRAME", u8"Instalarea configurației"},
    {"IDS_SETUP_EMPTYTARGET", u8"Specificați calea corectă către directorul de șabloane."},
    {"IDS_INSTALL_FINISH", u8"Copiere finalizată..."},
    {"IDS_ERROR_DAMAGEDSOURCE", u8"Fișierul pachetului de distribuție tolm8.dkx este deteriorat sau nu este destinat acestui program de instalare."},
    {"IDS_DEFPRODUCT", u8"<Produs>"},
    {"IDS_DEFPROVIDER", u8"<Furnizor>"},
    {"IDS_SUCCESS_FINISH", u8"Configurația a fost instalată cu succes."},
    {"IDS_SUCCESS_OPENDESCR", u8"Deschideți descrierea pachetului de distribuție"},
    {"IDS_PROGRESS_START", u8"Se copiază fișierele..."},
    {"IDS_ERROR_FINISH", u8"A apărut o eroare în timpul instalării. Instalarea a fost anulată. Directorul de șabloane nu a fost modificat."},
    {"IDS_CANCEL_FINISH", u8"Instalarea a fost anulată. Directorul de șabloane nu a fost modificat."},
    {"IDS_BROWSE_SELDIR", u8"Director selectat:"},
    {"IDS_BROWSE_OK", u8"Selectare"},
    {"IDS_BROWSE_CANCEL", u8"Anulare"},
    {"IDS_WELCOME_TITLE", u8"Bun venit în programul de instalare a produsului"},
    {"IDS_SETUP_EXISTEDTARGET", u8"Directorul de instalare conține fișiere care pot fi modificate în timpul instalării. Doriți să continuați?"},
    {"IDS_DESTINATION_PROMPT", u8"Specificați calea către directorul de șabloane. Programul de instalare va instala șabloanele și fișierele de configurare în directorul specificat."},
    {"IDS_TEMPLATE_CATALOG", u8"Directorul de șabloane:"},
    {"IDS_ERROR_KITFILE", u8"Calea fișierului pachetului de distribuție: %1"},
    {"IDS_WAIT_TARGET", u8"O altă instalare în acest director de șabloane este în curs. Se așteaptă finalizarea ei..."},
};

// Georgian letters take three bytes each in UTF-8, so "უკან" is 12 bytes but only 4 units after
// widening under a UTF-8 locale. They all lie below U+10000, as do the characters of the other
// tables; widen_lib therefore never needs its byte-by-byte escape for characters that do not fit
// one unit there.
const StringPair kStringsKa[] = {
    {"IDS_WIZARD_BACK", u8"< უკან"},
    {"IDS_WIZARD_NEXT", u8"შემდეგ>"},
    {"IDS_WIZARD_FINISH", u8"დასრულება"},
    {"IDS_WIZARD_CANCEL", u8"გაუქმება"},
    {"IDS_ACCEPT_CANCEL", u8"ნამდვილად გსურთ ინსტალაციის გაუქმება?"},
    {"IDS_TITLE_INSTALLER", u8"კონფიგურაციის ინსტალაცია"},
    {"IDS_PREPARECOPY", u8"კოპირებისთვის მომზადება..."},
    {"IDS_INSTALL_ERROR", u8"ინსტალაციის შეცდომა"},
    {"IDS_ERROR_NOSOURCE", u8"დისტრიბუტივის ფაილი tolm8.dkx ვერ მოიძებნა."},
    {"IDS_ERROR_NOTARGET", u8"შაბლონების ინსტალაცია მიმდინარე საქაღალდეში არ არის მხარდაჭერილი."},
    {"IDS_ERROR_NOSPACE", u8"Temp საქაღალდეში საკმარისი თავისუფალი ადგილი არ არის."},
    {"IDS_CHOOSEDIR_FOLDER", u8"&საქაღალდე:"},
    {"IDS_CHOOSEDIR_TITLE", u8"საქაღალდის არჩევა"},
    {"IDR_MAINFRAME", u8"კონფიგურაციის ინსტალაცია"},
    {"IDS_SETUP_EMPTYTARGET", u8"მიუთითეთ შაბლონების საქაღალდის სწორი გზა."},
    {"IDS_INSTALL_FINISH", u8"კოპირება დასრულდა..."},
    {"IDS_ERROR_DAMAGEDSOURCE", u8"დისტრიბუტივის ფაილი tolm8.dkx დაზიანებულია ან არ არის განკუთვნილი ამ საინსტალაციო პროგრამისთვის."},
    {"IDS_DEFPRODUCT", u8"<პროდუქტი>"},
    {"IDS_DEFPROVIDER", u8"<მომწოდებელი>"},
    {"IDS_SUCCESS_FINISH", u8"კონფიგურაცია წარმატებით დაინსტალირდა."},
    {"IDS_SUCCESS_OPENDESCR", u8"დისტრიბუტივის აღწერის გახსნა"},
    {"IDS_PROGRESS_START", u8"მიმდინარეობს ფაილების კოპირება..."},
    {"IDS_ERROR_FINISH", u8"ინსტალაციის დროს მოხდა შეცდომა. ინსტალაცია გაუქმდა. შაბლონების საქაღალდე არ შეცვლილა."},
    {"IDS_CANCEL_FINISH", u8"ინსტალაცია გაუქმდა. შაბლონების საქაღალდე არ შეცვლილა."},
    {"IDS_BROWSE_SELDIR", u8"არჩეული საქაღალდე:"},
    {"IDS_BROWSE_OK", u8"არჩევა"},
    {"IDS_BROWSE_CANCEL", u8"გაუქმება"},
    {"IDS_WELCOME_TITLE", u8"მოგესალმებათ პროდუქტის საინსტალაციო პროგრამა"},
    {"IDS_SETUP_EXISTEDTARGET", u8"საინსტალაციო საქაღალდე შეიცავს ფაილებს, რომლებიც შეიძლება შეიცვალოს ინსტალაციის დროს. გსურთ გაგრძელება?"},
    {"IDS_DESTINATION_PROMPT", u8"მიუთითეთ შაბლონების საქაღალდის გზა. საინსტალაციო პროგრამა დააინსტალირებს შაბლონებსა და კონფიგურაციის ფაილებს მითითებულ საქაღალდეში."},
    {"IDS_TEMPLATE_CATALOG", u8"შაბლონების საქაღალდე:"},
    {"IDS_ERROR_KITFILE", u8"დისტრიბუტივის ფაილის გზა: %1"},
    {"IDS_WAIT_TARGET", u8"ამ შაბლონების საქაღალდეში უკვე მიმდინარეობს სხვა ინსტალაცია. ველოდებით მის დასრულებას..."},
};

// The two kit-file texts begin with a space; it is part of the text.
const StringPair kStringsKk[] = {
    {"IDS_WIZARD_BACK", u8"< Артқа"},
    {"IDS_WIZARD_NEXT", u8"Әрі қарай >"},
    {"IDS_WIZARD_FINISH", u8"Аяқтау"},
    {"IDS_WIZARD_CANCEL", u8"Бас тарту"},
    {"IDS_ACCEPT_CANCEL", u8"Орнатудан шынымен бас тартқыңыз келе ме?"},
    {"IDS_TITLE_INSTALLER", u8"Конфигурацияны орнату"},
    {"IDS_PREPARECOPY", u8"Көшіруге дайындық..."},
    {"IDS_INSTALL_ERROR", u8"Орнату қатесі"},
    {"IDS_ERROR_NOSOURCE", u8" tolm8.dkx дистрибутив файлы табылмады."},
    {"IDS_ERROR_NOTARGET", u8"Үлгілерді ағымдағы каталогқа орнатуға қолдау көрсетілмейді."},
    {"IDS_ERROR_NOSPACE", u8"Temp каталогында бос орын жеткіліксіз."},
    {"IDS_CHOOSEDIR_FOLDER", u8"&Бума:"},
    {"IDS_CHOOSEDIR_TITLE", u8"Каталогты таңдау"},
    {"IDR_MAINFRAME", u8"Конфигурацияны орнату"},
    {"IDS_SETUP_EMPTYTARGET", u8"Үлгілер каталогына дұрыс жолды көрсетіңіз."},
    {"IDS_INSTALL_FINISH", u8"Көшіру аяқталды..."},
    {"IDS_ERROR_DAMAGEDSOURCE", u8" tolm8.dkx дистрибутив файлы зақымдалған немесе осы орнату бағдарламасына арналмаған."},
    {"IDS_DEFPRODUCT", u8"<Өнім>"},
    {"IDS_DEFPROVIDER", u8"<Жеткізуші>"},
    {"IDS_SUCCESS_FINISH", u8"Конфигурация сәтті орнатылды."},
    {"IDS_SUCCESS_OPENDESCR", u8"Дистрибутив сипаттамасын ашу"},
    {"IDS_PROGRESS_START", u8"Файлдар көшірілуде..."},
    {"IDS_ERROR_FINISH", u8"Орнату барысында қате орын алды. Орнату тоқтатылды. Үлгілер каталогы өзгертілмеді."},
    {"IDS_CANCEL_FINISH", u8"Орнату тоқтатылды. Үлгілер каталогы өзгертілмеді."},
    {"IDS_BROWSE_SELDIR", u8"Таңдалған каталог:"},
    {"IDS_BROWSE_OK", u8"Таңдау"},
    {"IDS_BROWSE_CANCEL", u8"Бас тарту"},
    {"IDS_WELCOME_TITLE", u8"Өнімді орнату бағдарламасына қош келдіңіз:"},
    {"IDS_SETUP_EXISTEDTARGET", u8"Орнату каталогында орнату барысында өзгертілуі мүмкін файлдар бар. Жалғастыруды қалайсыз ба?"},
    {"IDS_DESTINATION_PROMPT", u8"Үлгілер каталогына жолды көрсетіңіз. Орнату бағдарламасы үлгілер мен конфигурация файлдарын көрсетілген каталогқа орнатады."},
    {"IDS_TEMPLATE_CATALOG", u8"Үлгілер каталогы:"},
    {"IDS_ERROR_KITFILE", u8"Дистрибутив файлының жолы: %1"},
    {"IDS_WAIT_TARGET", u8"Бұл үлгілер каталогына басқа орнату жүріп жатыр. Оның аяқталуы күтілуде..."},
};

// Vietnamese letters with tone marks, such as "ủ" (U+1EE7, bytes E1 BB A7), take three bytes in
// UTF-8 and one unit when widened. In IDS_ERROR_KITFILE the "%1" stands last, but
// load_res_string_with searches for it, so a translation may place it wherever the grammar wants
// it. It should occur once, because only the first one is replaced.
const StringPair kStringsVi[] = {
    {"IDS_WIZARD_BACK", u8"< Quay lại"},
    {"IDS_WIZARD_NEXT", u8"Tiếp theo >"},
    {"IDS_WIZARD_FINISH", u8"Hoàn tất"},
    {"IDS_WIZARD_CANCEL", u8"Hủy"},
    {"IDS_ACCEPT_CANCEL", u8"Bạn có thực sự muốn hủy cài đặt không?"},
    {"IDS_TITLE_INSTALLER", u8"Đang cài đặt cấu hình"},
    {"IDS_PREPARECOPY", u8"Đang chuẩn bị sao chép..."},
    {"IDS_INSTALL_ERROR", u8"Lỗi cài đặt"},
    {"IDS_ERROR_NOSOURCE", u8"Không tìm thấy tệp gói cài đặt tolm8.dkx."},
    {"IDS_ERROR_NOTARGET", u8"Không hỗ trợ cài đặt mẫu vào thư mục hiện tại."},
    {"IDS_ERROR_NOSPACE", u8"Không đủ dung lượng trống trong thư mục Temp."},
    {"IDS_CHOOSEDIR_FOLDER", u8"&Thư mục:"},
    {"IDS_CHOOSEDIR_TITLE", u8"Chọn thư mục"},
    {"IDR_MAINFRAME", u8"Đang cài đặt cấu hình"},
    {"IDS_SETUP_EMPTYTARGET", u8"Hãy chỉ định đường dẫn đúng tới thư mục mẫu."},
    {"IDS_INSTALL_FINISH", u8"Đã sao chép xong..."},
    {"IDS_ERROR_DAMAGEDSOURCE", u8"Tệp gói cài đặt tolm8.dkx bị hỏng hoặc không dành cho chương trình cài đặt này."},
    {"IDS_DEFPRODUCT", u8"<Sản phẩm>"},
    {"IDS_DEFPROVIDER", u8"<Nhà cung cấp>"},
    {"IDS_SUCCESS_FINISH", u8"Đã cài đặt cấu hình thành công."},
    {"IDS_SUCCESS_OPENDESCR", u8"Mở phần mô tả gói cài đặt"},
    {"IDS_PROGRESS_START", u8"Đang sao chép tệp..."},
    {"IDS_ERROR_FINISH", u8"Đã xảy ra lỗi trong quá trình cài đặt. Quá trình cài đặt đã bị hủy. Thư mục mẫu không bị thay đổi."},
    {"IDS_CANCEL_FINISH", u8"Quá trình cài đặt đã bị hủy. Thư mục mẫu không bị thay đổi."},
    {"IDS_BROWSE_SELDIR", u8"Thư mục đã chọn:"},
    {"IDS_BROWSE_OK", u8"Chọn"},
    {"IDS_BROWSE_CANCEL", u8"Hủy"},
    {"IDS_WELCOME_TITLE", u8"Chào mừng bạn đến với chương trình cài đặt sản phẩm"},
    {"IDS_SETUP_EXISTEDTARGET", u8"Thư mục cài đặt chứa các tệp có thể bị thay đổi trong quá trình cài đặt. Bạn có muốn tiếp tục không?"},
    {"IDS_DESTINATION_PROMPT", u8"Hãy chỉ định đường dẫn tới thư mục mẫu. Chương trình cài đặt sẽ cài đặt các mẫu và tệp cấu hình vào thư mục đã chỉ định."},
    {"IDS_TEMPLATE_CATALOG", u8"Thư mục mẫu:"},
    {"IDS_ERROR_KITFILE", u8"Đường dẫn của tệp gói cài đặt: %1"},
    {"IDS_WAIT_TARGET", u8"Một quá trình cài đặt khác vào thư mục mẫu này đang diễn ra. Đang chờ quá trình đó kết thúc..."},
};

// Turkish tells dotted "İ" (U+0130) from dotless "ı" (U+0131), so these texts should not go
// through case conversion made for other languages. The lookup itself is not affected: ids are
// plain ASCII and are compared without regard to case rules or locale. "İptal" is 6 bytes and 5
// letters.
const StringPair kStringsTr[] = {
    {"IDS_WIZARD_BACK", u8"< Geri"},
    {"IDS_WIZARD_NEXT", u8"İleri >"},
    {"IDS_WIZARD_FINISH", u8"Son"},
    {"IDS_WIZARD_CANCEL", u8"İptal"},
    {"IDS_ACCEPT_CANCEL", u8"Kurulumu gerçekten iptal etmek istiyor musunuz?"},
    {"IDS_TITLE_INSTALLER", u8"Yapılandırma kuruluyor"},
    {"IDS_PREPARECOPY", u8"Kopyalamaya hazırlanıyor..."},
    {"IDS_INSTALL_ERROR", u8"Kurulum hatası"},
    {"IDS_ERROR_NOSOURCE", u8"Dağıtım paketi dosyası tolm8.dkx bulunamadı."},
    {"IDS_ERROR_NOTARGET", u8"Şablonların geçerli dizine yüklenmesi desteklenmiyor."},
    {"IDS_ERROR_NOSPACE", u8"Temp dizininde yeterli boş alan yok."},
    {"IDS_CHOOSEDIR_FOLDER", u8"&Klasör:"},
    {"IDS_CHOOSEDIR_TITLE", u8"Dizin seçin"},
    {"IDR_MAINFRAME", u8"Yapılandırma kuruluyor"},
    {"IDS_SETUP_EMPTYTARGET", u8"Şablon dizininin doğru yolunu belirtin."},
    {"IDS_INSTALL_FINISH", u8"Kopyalama tamamlandı..."},
    {"IDS_ERROR_DAMAGEDSOURCE", u8"Dağıtım paketi dosyası tolm8.dkx bozuk veya bu kurulum programı için tasarlanmamış."},
    {"IDS_DEFPRODUCT", u8"<Ürün>"},
    {"IDS_DEFPROVIDER", u8"<Üretici>"},
    {"IDS_SUCCESS_FINISH", u8"Yapılandırma başarıyla kuruldu."},
    {"IDS_SUCCESS_OPENDESCR", u8"Dağıtım paketinin açıklamasını aç"},
    {"IDS_PROGRESS_START", u8"Dosyalar kopyalanıyor..."},
    {"IDS_ERROR_FINISH", u8"Kurulum sırasında bir hata oluştu. Kurulum iptal edildi. Şablon dizini değiştirilmedi."},
    {"IDS_CANCEL_FINISH", u8"Kurulum iptal edildi. Şablon dizini değiştirilmedi."},
    {"IDS_BROWSE_SELDIR", u8"Seçilen dizin:"},
    {"IDS_BROWSE_OK", u8"Seç"},
    {"IDS_BROWSE_CANCEL", u8"İptal"},
    {"IDS_WELCOME_TITLE", u8"Ürün kurulum programına hoş geldiniz:"},
    {"IDS_SETUP_EXISTEDTARGET", u8"Kurulum dizini, kurulum sırasında değiştirilebilecek dosyalar içeriyor. Devam etmek istiyor musunuz?"},
    {"IDS_DESTINATION_PROMPT", u8"Şablon dizininin yolunu belirtin. Kurulum programı, şablonları ve yapılandırma dosyalarını belirtilen dizine yükleyecektir."},
    {"IDS_TEMPLATE_CATALOG", u8"Şablon dizini:"},
    {"IDS_ERROR_KITFILE", u8"Dağıtım paketi dosyasının yolu: %1"},
    {"IDS_WAIT_TARGET", u8"Bu şablon dizinine başka bir kurulum sürüyor. Bitmesi bekleniyor..."},
};

// Ties a language id to its code and its rows, so that build_langs can walk all languages in one
// loop although each table is an array object of its own. It only points at the rows; the arrays
// it refers to live as long as the program.
struct LangTable {
  LangIdType id;
  // The short lower-case code that get_lang_id_by_lang_code compares with. The codes must differ
  // from each other, because that search stops at the first match.
  const char* code;
  const StringPair* strings;
  // The number of rows behind strings. The bare pointer no longer knows the array's length and the
  // tables have no end marker, so this count is the only bound of the loop in build_langs.
  size_t count;
};

// Takes the array by reference so that N is deduced from it: kStringsEn, with its 33 rows, gives a
// count of 33. Adding a row needs no number changed by hand. Being constexpr, it lets kLangTables
// be filled from constants without start-up code; build_langs runs at priority 102, ahead of
// ordinary dynamic initialisers, and would otherwise find rows still zeroed.
template <size_t N>
constexpr LangTable table(LangIdType id, const char* code, const StringPair (&strings)[N]) {
  return LangTable{id, code, strings, N};
}

// A language exists for the rest of the code only through its entry here: a string table without
// one is never read. The order of the entries has no effect, since build_langs puts them into a
// map sorted by id. A new language needs an id of its own, an unused code and a table holding the
// full set of text ids.
const LangTable kLangTables[] = {
    table(kLangRussian, "ru", kStringsRu),    table(kLangUkrainian, "uk", kStringsUk),
    table(kLangEnglish, "en", kStringsEn),    table(kLangLatvian, "lv", kStringsLv),
    table(kLangLithuanian, "lt", kStringsLt), table(kLangBulgarian, "bg", kStringsBg),
    table(kLangGerman, "de", kStringsDe),     table(kLangRomanian, "ro", kStringsRo),
    table(kLangGeorgian, "ka", kStringsKa),   table(kLangKazakh, "kk", kStringsKk),
    table(kLangVietnamese, "vi", kStringsVi), table(kLangTurkish, "tr", kStringsTr),
};

// Builds the complete lookup structure once, to initialise g_langs. It reads nothing but the
// constant tables above, which matters because it runs before ordinary static objects in the
// program are constructed; code added here must not depend on any of those.
std::map<LangIdType, LangInfo> build_langs() {
  std::map<LangIdType, LangInfo> langs;
  for (const LangTable& t : kLangTables) {
    LangInfo info;
    info.langCode = t.code;
    // emplace keeps the entry that is already there, so if an id appeared twice in one table the
    // first text would win and the second would be dropped without a sign. Because each id becomes
    // a key, the order of the rows does not matter to lookups either.
    for (size_t i = 0; i < t.count; ++i) info.strings.emplace(t.strings[i].id, t.strings[i].text);
    // The filled LangInfo is moved into the map rather than copied, so its strings are not built a
    // second time; info is not used again in this round. As with the texts, a second table with
    // the same language id would be ignored.
    langs.emplace(t.id, std::move(info));
  }
  return langs;
}

}  // namespace

// Built in the first static-initialisation group, right after the process-wide
// memory manager (priority 101, created just before this), so every later
// static object and main can look texts up. The maps allocate through that
// manager.
std::map<LangIdType, LangInfo> g_langs __attribute__((init_priority(102))) = build_langs();

// The language that LoadResString uses, shared by the whole process. It starts at kLangNone, for
// which g_langs has no entry, so every text comes back empty until set_resource_lang has stored
// one of the twelve table ids.
LangIdType g_curLang = kLangNone;

// Stores the id without checking it: an id that has no table is accepted, and the following
// lookups return empty strings. The next LoadResString call already uses the new language, while
// strings returned earlier keep the old one and have to be loaded again. No lock is taken, so the
// language should be settled before other threads load texts.
void set_resource_lang(LangIdType lang) { g_curLang = lang; }

// Turns a code such as "de" into the id that set_resource_lang expects. The map is keyed by id,
// not by code, so this goes through the entries one by one; with twelve languages that costs
// little.
LangIdType get_lang_id_by_lang_code(const std::string& code) {
  for (const auto& entry : g_langs) {
    // The comparison is exact and case-sensitive. "de" finds German, but "DE" and a full locale
    // name such as "de_DE.UTF-8" match nothing, so the caller has to cut such a name down to its
    // language part first.
    if (entry.second.langCode == code) return entry.first;
  }
  // Also the result for an empty code. A caller that wants a default language has to test for this
  // value, because passing it on to set_resource_lang leaves every text empty.
  return kLangNone;
}

// Loads a text and puts value where its first "%1" stands. With the English IDS_ERROR_KITFILE and
// the value "/tmp/a.dkx" the result is "Path of the distribution kit file: /tmp/a.dkx". An unknown
// id gives an empty string here too, and the value is then lost with it.
std::wstring load_res_string_with(const std::string& id, const std::wstring& value) {
  std::wstring text = LoadResString(id);
  // The search runs on the widened text, because value is wide as well and both must be in the
  // same form before they are joined. In the English kit-file text the mark is found at position
  // 35.
  const size_t at = text.find(L"%1");
  // The 2 is the length of "%1". A text without the mark is returned unchanged, without the value.
  // The replacement happens once and the result is not searched again, so a path that itself
  // contains "%1" is shown as it is.
  if (at != std::wstring::npos) text.replace(at, 2, value);
  return text;
}

// Finds a text in two steps, first the current language and then the id, and returns it as a new
// wide string that the caller owns. No row in the tables has an empty text, so an empty result
// means that no valid language is set or that the id is unknown.
std::wstring LoadResString(const std::string& id) {
  // find is used rather than operator[], which would add an empty entry for a missing key. The
  // lookup thus leaves g_langs as build_langs made it, and get_lang_id_by_lang_code never meets a
  // language without a code.
  auto lang = g_langs.find(g_curLang);
  if (lang == g_langs.end()) return std::wstring();
  auto text = lang->second.strings.find(id);
  if (text == lang->second.strings.end()) return std::wstring();
  // Widening happens at each call, not when the maps are built, because g_langs is filled before
  // main() has set the locale that widen_lib decodes with. Under a UTF-8 locale the 7 bytes of
  // "Zurück" become 6 units. A byte that the locale cannot decode is kept as an escape unit, 0xC3
  // as 0xDCC3 for instance, and narrow_lib turns it back into the same byte on output.
  return widen_lib(text->second);
}
