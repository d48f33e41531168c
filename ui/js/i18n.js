// The page's text tables and its language. Every word the page shows is looked
// up here by message key, Turkish first and the fallback of every lookup. Only
// `apply` touches the document, so the rest runs under node as well.
const RidezI18n = (() => {
  const TABLES = {
    tr: {
      'signin.tabs': 'Giriş yap ya da hesap oluştur',
      'signin.tab': 'Giriş yap',
      'signin.title': 'kovra Ridez\'a giriş yap',
      'signin.username': 'Kullanıcı adı',
      'signin.password': 'Parola',
      'signin.busy': 'Giriş yapılıyor…',
      'signin.same_account': 'Aynı hesapla kovra Posta ve kovra Takvim\'e de giriş yaparsın.',
      'signin.lock': 'Dosyaların bu bilgisayardan çıkmadan önce şifrelenir.',
      'signup.tab': 'Hesap oluştur',
      'signup.note': 'Yeni hesap sana kovra.com\'da bir e-posta adresi ayırır. Parola 15–128 karakter olmalı ve yalnız giriş içindir: dosyalarını açan anahtar bu bilgisayarda üretilir.',
      'signup.busy': 'Hesap oluşturuluyor…',
      'words.step': 'Adım 1/2',
      'words.title': 'Kurtarma kelimelerin',
      'words.warn': 'Bu 24 kelimeyi sırasıyla kâğıda yaz ve güvenli bir yerde sakla. Tüm cihazlarını kaybedersen dosyalarına dönmenin tek yolu bu kelimelerdir; biz dahil hiç kimse onları geri getiremez. Kelimeler bir daha gösterilmez.',
      'words.next': 'Yazdım',
      'words.nth': '{n}. kelime',
      'confirm.step': 'Adım 2/2',
      'confirm.title': 'Kelimelerini doğrula',
      'confirm.lead': 'Bu sıradaki kelimeleri yaz.',
      'confirm.back': 'Kelimelere dön',
      'confirm.submit': 'Doğrula',
      'confirm.busy': 'Denetleniyor…',
      'pair.title': 'Bu bilgisayarı hesabına ekle',
      'pair.step1': 'Giriş yapılmış bir cihazda kovra Ridez\'ı aç.',
      'pair.step2': '**Hesap › Cihaz ekle**\'ye dokun ve bu kodu okut.',
      'pair.step3': 'Altı rakamın iki ekranda da aynı olduğunu denetle.',
      'pair.device': 'Bu bilgisayar',
      'pair.words': 'Başka cihazın yok mu? 24 kurtarma kelimeni kullan',
      'pair.qr_alt': 'Eşleme için QR kodu',
      'pair.code_label': 'Güvenlik kodu',
      'pair.copy': 'Kodu kopyala',
      'pair.copied': 'Kopyalandı',
      'pair.renew': 'Yeni kod',
      'pair.left': 'Kodun süresi: {time}',
      'pair.expired': 'Kodun süresi doldu.',
      'recover.title': 'Kelimelerle kurtar',
      'recover.warn': '24 kurtarma kelimeni sırasıyla, aralarında boşluk bırakarak yaz. Kurtarma, bu bilgisayarı hesabının bir cihazı yapar.',
      'recover.words': '24 kelime',
      'recover.back': 'Geri',
      'recover.submit': 'Kurtar',
      'recover.busy': 'Kurtarılıyor…',
      'notice.removed_title': 'Bu bilgisayar hesabından çıkarıldı',
      'notice.removed_text': 'Bu bilgisayar başka bir cihazdan hesabından çıkarıldı. Dosyalarına buradan ulaşmak için onu yeniden ekle.',
      'notice.add_again': 'Yeniden ekle',
      'notice.failed_title': 'Bir sorun oluştu',
      'notice.start_failed': 'kovra Ridez açılamadı',
      'common.retry': 'Yeniden dene',
      'common.sign_out': 'Çıkış yap',
      'common.cancel': 'Vazgeç',
      'common.ok': 'Tamam',
      'common.close': 'Kapat',
      'common.save': 'Kaydet',
      'common.more.one': 've {n} öğe daha',
      'common.more.other': 've {n} öğe daha',
    },
    en: {
      'signin.tabs': 'Sign in or create an account',
      'signin.tab': 'Sign in',
      'signin.title': 'Sign in to kovra Ridez',
      'signin.username': 'User name',
      'signin.password': 'Password',
      'signin.busy': 'Signing in…',
      'signin.same_account': 'The same account also signs you in to kovra Mail and kovra Calendar.',
      'signin.lock': 'Your files are encrypted before they leave this computer.',
      'signup.tab': 'Create account',
      'signup.note': 'A new account reserves an e-mail address at kovra.com for you. The password needs 15–128 characters and is only for signing in: the key that opens your files is made on this computer.',
      'signup.busy': 'Creating the account…',
      'words.step': 'Step 1 of 2',
      'words.title': 'Your recovery words',
      'words.warn': 'Write these 24 words down on paper, in order, and keep them somewhere safe. If you lose all your devices, these words are the only way back to your files; nobody, us included, can recover them. The words are not shown again.',
      'words.next': 'I wrote them down',
      'words.nth': 'Word {n}',
      'confirm.step': 'Step 2 of 2',
      'confirm.title': 'Check your words',
      'confirm.lead': 'Type the words with these numbers.',
      'confirm.back': 'Back to the words',
      'confirm.submit': 'Confirm',
      'confirm.busy': 'Checking…',
      'pair.title': 'Add this computer to your account',
      'pair.step1': 'Open kovra Ridez on a device that is already signed in.',
      'pair.step2': 'Tap **Account › Add device** and read this code.',
      'pair.step3': 'Check that the six digits are the same on both screens.',
      'pair.device': 'This computer',
      'pair.words': 'No other device? Use your 24 recovery words',
      'pair.qr_alt': 'QR code for pairing',
      'pair.code_label': 'Security code',
      'pair.copy': 'Copy code',
      'pair.copied': 'Copied',
      'pair.renew': 'New code',
      'pair.left': 'The code expires in {time}',
      'pair.expired': 'The code has expired.',
      'recover.title': 'Recover with your words',
      'recover.warn': 'Type your 24 recovery words in order, with spaces between them. Recovering makes this computer a device of your account.',
      'recover.words': '24 words',
      'recover.back': 'Back',
      'recover.submit': 'Recover',
      'recover.busy': 'Recovering…',
      'notice.removed_title': 'This computer was removed from your account',
      'notice.removed_text': 'This computer was removed from your account on another device. Add it again to reach your files here.',
      'notice.add_again': 'Add it again',
      'notice.failed_title': 'Something went wrong',
      'notice.start_failed': 'kovra Ridez could not start',
      'common.retry': 'Try again',
      'common.sign_out': 'Sign out',
      'common.cancel': 'Cancel',
      'common.ok': 'OK',
      'common.close': 'Close',
      'common.save': 'Save',
      'common.more.one': 'and {n} more item',
      'common.more.other': 'and {n} more items',
    },
  };

  let lang = 'tr';

  function use(next) {
    lang = next === 'tr' || next === 'en' ? next : 'tr';
    return lang;
  }

  function current() {
    return lang;
  }

  // Literal replacement, name after name, each on the text as the earlier ones
  // left it; a placeholder without a value stays as written.
  function fill(text, vars) {
    if (!vars) return text;
    for (const [name, value] of Object.entries(vars)) {
      text = text.split(`{${name}}`).join(String(value));
    }
    return text;
  }

  function t(key, vars) {
    const own = TABLES[lang];
    let text = key;
    if (Object.hasOwn(own, key)) text = own[key];
    else if (Object.hasOwn(TABLES.tr, key)) text = TABLES.tr[key];
    return fill(text, vars);
  }

  function count(key, n, vars) {
    const form = n === 1 ? 'one' : 'other';
    const written = new Intl.NumberFormat(lang === 'en' ? 'en-GB' : 'tr-TR').format(n);
    return t(`${key}.${form}`, { n: written, ...vars });
  }

  // "**" marks bold parts: the pieces between them alternate plain and bold.
  function richNodes(doc, text) {
    return text.split('**').map((piece, i) => {
      if (i % 2 === 0) return doc.createTextNode(piece);
      const bold = doc.createElement('b');
      bold.textContent = piece;
      return bold;
    });
  }

  function each(doc, attribute, write) {
    for (const node of doc.querySelectorAll(`[${attribute}]`)) write(node, t(node.getAttribute(attribute)));
  }

  function apply(doc) {
    doc.documentElement.setAttribute('lang', lang);
    each(doc, 'data-i18n', (node, text) => { node.textContent = text; });
    each(doc, 'data-i18n-rich', (node, text) => { node.replaceChildren(...richNodes(doc, text)); });
    each(doc, 'data-i18n-placeholder', (node, text) => { node.placeholder = text; });
    each(doc, 'data-i18n-aria-label', (node, text) => { node.setAttribute('aria-label', text); });
    each(doc, 'data-i18n-alt', (node, text) => { node.alt = text; });
  }

  function extend(more) {
    for (const name of Object.keys(TABLES)) {
      if (more && Object.hasOwn(more, name)) Object.assign(TABLES[name], more[name]);
    }
  }

  return Object.freeze({ TABLES, use, current, t, count, apply, extend });
})();
