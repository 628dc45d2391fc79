#!/usr/bin/python3
"""Writes the demo mailbox: a maildir tree of a few thousand invented messages over the last
90 days, laid out as the Dovecot of the test fixtures reads it (one folder per mailbox, "/"
between levels, each with cur/new/tmp; flags after ":2," in the file names).

    make_mailbox.py --out HOME [--me alice@example.test] [--seed N] [--now EPOCH]

HOME is the user's mail folder: INBOX, Sent, Drafts, Junk, Trash, Archive, Archive/Projects,
Archive/Receipts and Archive/Travel are made below it. The same seed writes the same mail; only
the dates move with the run date (--now, default now). Prints one line "messages N".

Everything is made here: the people, companies and domains are invented (example.com,
example.org, example.net, *.example; remote images only under ".invalid", which never
resolves), and so are the attachments (a PDF, PNG pictures, calendar invitations).
Python's standard library only."""

import argparse
import datetime
import os
import random
import struct
import sys
import zlib
from email.headerregistry import Address
from email.message import EmailMessage
from email.policy import SMTP
from email.utils import format_datetime

DAY = 86400
SPAN = 89 * DAY  # every message is younger than 90 days

# ---------------------------------------------------------------------------------------------
# People and senders (all invented)


class Person:
    def __init__(self, name, address, lang, utc_offset_hours):
        self.name = name
        self.address = address
        self.lang = lang
        self.tz = datetime.timezone(datetime.timedelta(hours=utc_offset_hours))

    def header(self):
        user, domain = self.address.split("@")
        return Address(self.name, user, domain)

    @property
    def first(self):
        # Japanese names are written family name first.
        parts = self.name.split()
        return parts[-1] if self.lang == "ja" else parts[0]


PEOPLE = [
    Person("Marta Olsen", "marta.olsen@example.com", "en", 1),
    Person("Jonas Berg", "jonas.berg@example.org", "en", 1),
    Person("Priya Raman", "priya@example.net", "en", 5.5),
    Person("Tomás Ortega", "tomas.ortega@example.org", "en", -3),
    Person("Chloé Marchand", "chloe@example.com", "en", 1),
    Person("Ben Adeyemi", "ben.adeyemi@example.net", "en", 0),
    Person("Ирина Соколова", "irina.sokolova@example.org", "ru", 3),
    Person("Дмитрий Волков", "dmitry@example.com", "ru", 3),
    Person("佐藤 花子", "hanako.sato@example.org", "ja", 9),
    Person("田中 健", "ken.tanaka@example.net", "ja", 9),
    Person("נועה לוי", "noa.levi@example.com", "he", 2),
    Person("ليلى حداد", "layla.haddad@example.org", "ar", 3),
    Person("يوسف خليل", "yusuf@example.net", "ar", 4),
]

# Conversation topics per language: subject, opening, replies.
TOPICS = {
    "en": [
        ("Harbour festival volunteers", "Could you take the Saturday morning shift at the "
         "information tent? We are still two people short."),
        ("Quarterly budget draft", "I've put the draft numbers for the quarter together. The "
         "travel line is higher than planned; can you have a look before Friday?"),
        ("Weekend hike?", "The weather looks good for Sunday. Shall we try the ridge trail "
         "again, starting at eight?"),
        ("Kitchen renovation quotes", "Three quotes came back for the kitchen. The middle one "
         "includes the worktop, the others do not."),
        ("Book club: next title", "We need to pick next month's book. My vote goes to the "
         "lighthouse novel everyone keeps mentioning."),
        ("Server migration plan", "Here is the order I'd move things in: mail first, then "
         "the file share, then the old wiki. Objections?"),
        ("Lunch on Thursday", "Are you free for lunch on Thursday? The new noodle place near "
         "the station opens at noon."),
        ("Conference talk review", "I've read your talk outline. The middle section is strong; "
         "the ending could use one concrete example."),
        ("Garden allotment rota", "The watering rota for the allotment is up. You're down for "
         "the second week; swap with me if that doesn't suit."),
        ("Flat viewing on Monday", "The agent can show us the flat on Monday at six. Shall I "
         "confirm?"),
    ],
    "ru": [
        ("Квартальный отчёт", "Привет! Прикладываю черновик квартального отчёта. Посмотри, "
         "пожалуйста, раздел про расходы до пятницы."),
        ("Поездка в горы", "Мы планируем поездку в горы в конце месяца. Поедешь с нами? "
         "Нужно решить до среды, чтобы забронировать домик."),
        ("Встреча в пятницу", "Давай встретимся в пятницу в три часа у библиотеки. "
         "Принесу распечатки."),
        ("Фотографии с дачи", "Наконец разобрала фотографии с дачи. Самые удачные отправлю "
         "отдельным письмом."),
    ],
    "ja": [
        ("来週の打ち合わせについて", "お疲れさまです。来週の打ち合わせですが、火曜日の午後は"
         "いかがでしょうか。資料は前日までにお送りします。"),
        ("お花見の計画", "今年のお花見は川沿いの公園にしようと思っています。"
         "土曜日の十時集合でどうでしょう。"),
        ("資料の確認をお願いします", "添付の資料をご確認いただけますか。"
         "特に三ページ目の数字についてご意見をいただきたいです。"),
    ],
    "he": [
        ("פגישה ביום ראשון", "שלום! אפשר לקבוע את הפגישה ליום ראשון בעשר בבוקר? "
         "אביא את הטיוטה המעודכנת."),
        ("תמונות מהטיול", "העליתי את התמונות מהטיול לצפון. הנוף מהמצפה יצא מדהים."),
    ],
    "ar": [
        ("اجتماع الفريق يوم الأحد", "مرحبا! هل يناسبك أن نعقد اجتماع الفريق يوم الأحد "
         "الساعة العاشرة صباحا؟ سأرسل جدول الأعمال مساء السبت."),
        ("صور الرحلة", "أرسلت لك صور الرحلة إلى البحر. أجمل صورة هي صورة الغروب."),
    ],
}

REPLIES = {
    "en": ["Sounds good to me.", "Thanks, I'll look at it tonight.",
           "Can we move it by an hour?", "Yes, count me in.",
           "I have a few notes; see below.", "Agreed. Let's go with that.",
           "Not this week, sorry. Next one?", "Done, I've updated the document."],
    "ru": ["Отлично, договорились.", "Спасибо, посмотрю сегодня вечером.",
           "Можно перенести на час позже?", "Да, я с вами.", "Готово, поправила."],
    "ja": ["承知しました。よろしくお願いします。", "ありがとうございます。今夜確認します。",
           "一時間遅らせてもいいですか。", "はい、参加します。"],
    "he": ["נשמע מצוין.", "תודה, אבדוק הערב.", "אפשר לדחות בשעה?", "כן, אני בפנים."],
    "ar": ["يبدو جيدا.", "شكرا، سأراجعه الليلة.", "هل يمكن تأجيله ساعة؟", "نعم، أنا معكم."],
}

REPLY_PREFIX = {"en": "Re: ", "ru": "Re: ", "ja": "Re: ", "he": "Re: ", "ar": "Re: "}
SIGN_OFF = {"en": "Best,", "ru": "Обнимаю,", "ja": "よろしくお願いいたします。",
            "he": "תודה,", "ar": "مع التحية،"}
WROTE = {"en": "On {date}, {name} wrote:", "ru": "{date}, {name} пишет:",
         "ja": "{date}、{name} さんは書きました:", "he": "ב-{date}, {name} כתב/ה:",
         "ar": "في {date}، كتب {name}:"}


class Newsletter:
    def __init__(self, name, address, slug, lang, every_days, title, pixel=False, images=2):
        self.name = name
        self.address = address
        self.slug = slug  # the .invalid host names derive from it
        self.lang = lang
        self.every_days = every_days
        self.title = title
        self.pixel = pixel
        self.images = images


NEWSLETTERS = [
    Newsletter("Quillfield Digest", "digest@news.quillfield.example", "quillfield", "en", 1,
               "Today in Quillfield", pixel=True),
    Newsletter("Brightmoor Books", "hello@brightmoor-books.example", "brightmoor", "en", 3,
               "New on our shelves"),
    Newsletter("Tidewater Transit", "updates@tidewater-transit.example", "tidewater", "en", 7,
               "Timetable changes"),
    Newsletter("Северная библиотека", "novosti@severnaya-biblioteka.example", "severnaya", "ru",
               4, "Новые поступления и события недели", images=1),
    Newsletter("雲ガーデン通信", "info@kumo-garden.example", "kumogarden", "ja", 5,
               "今週のおすすめの花", images=1),
    Newsletter("עלון השכונה", "alon@shchuna.example", "shchuna", "he", 6,
               "מה קורה השבוע בשכונה", images=1),
    Newsletter("Fennel Cloud status", "status@fennel-cloud.example", "fennel", "en", 2,
               "Weekly service report", images=0),
]

# Receipts, invoices and shipping notes: sender, subject, PDF name (or none).
NOTICES = [
    ("Pinecrest Utilities", "billing@pinecrest-utilities.example", "Your invoice {n}",
     "invoice-{n}.pdf"),
    ("Tidewater Transit", "tickets@tidewater-transit.example", "Your ticket: {n}",
     "ticket-{n}.pdf"),
    ("Brightmoor Books", "orders@brightmoor-books.example", "Order {n} has shipped", None),
    ("Lanterna Parcel", "track@lanterna-parcel.example", "Parcel {n} is out for delivery", None),
    ("Магазин «Полка»", "zakaz@polka-shop.example", "Заказ №{n} оформлен", "чек-{n}.pdf"),
]

SPAM = [
    ("Prize Desk", "winner@prize-desk.example", "You have been selected!!!"),
    ("Crypto Yield", "invest@crypto-yield.example", "Double your savings in 7 days"),
    ("Pharma Direct", "offers@pharma-direct.example", "Cheap pills, no prescription"),
    ("Служба выплат", "vyplata@compensation.example", "Вам начислена компенсация"),
    ("Account Team", "security@acc0unt-verify.example", "Urgent: verify your account now"),
]


# ---------------------------------------------------------------------------------------------
# Attachments, made here


def make_pdf(lines):
    """A one-page PDF with the lines in Helvetica: valid structure, offsets and trailer."""
    def escape(text):
        return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")

    text = "BT /F1 14 Tf 72 770 Td 18 TL " + " ".join(
        "(%s) '" % escape(line) for line in lines) + " ET"
    stream = text.encode("latin-1", "replace")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return bytes(out)


def make_png(width, height, hue):
    """An RGB picture: a sky-to-water gradient with a sun, tinted by hue (0..1)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    sun_x, sun_y, radius = width * 0.7, height * 0.35, height * 0.15
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        for x in range(width):
            t = y / max(1, height - 1)
            if (x - sun_x) ** 2 + (y - sun_y) ** 2 < radius ** 2:
                rgb = (250, 210, 90)
            elif t < 0.6:
                rgb = (int(90 + 120 * hue), int(150 + 60 * t), 230)
            else:
                rgb = (20, int(80 + 60 * hue), int(140 + 50 * (1 - t)))
            rows += bytes(rgb)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def make_invitation(uid, organizer, me, summary, sent, start, minutes, location):
    def stamp(moment):
        return moment.astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")

    def fold(line):
        # Lines of at most 75 octets, continued with a space (RFC 5545).
        raw = line.encode("utf-8")
        parts = []
        while len(raw) > 75:
            cut = 75
            while (raw[cut] & 0xC0) == 0x80:
                cut -= 1
            parts.append(raw[:cut])
            raw = b" " + raw[cut:]
        parts.append(raw)
        return b"\r\n".join(parts).decode("utf-8")

    lines = [
        "BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Tervan demo//Invitation//EN",
        "METHOD:REQUEST", "BEGIN:VEVENT", "UID:" + uid, "DTSTAMP:" + stamp(sent),
        "DTSTART:" + stamp(start),
        "DTEND:" + stamp(start + datetime.timedelta(minutes=minutes)),
        "SUMMARY:" + summary, "LOCATION:" + location,
        'ORGANIZER;CN="%s":mailto:%s' % (organizer.name, organizer.address),
        "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:" + me,
        "SEQUENCE:0", "STATUS:CONFIRMED", "END:VEVENT", "END:VCALENDAR",
    ]
    return "\r\n".join(fold(line) for line in lines) + "\r\n"


# ---------------------------------------------------------------------------------------------
# The mailbox


class Mailbox:
    def __init__(self, rng, now, me):
        self.rng = rng
        self.now = now
        self.me_address = me
        self.me = Person("Alice Demo", me, "en", 1)
        self.items = []  # (folder, epoch, flags, EmailMessage)
        self.count = 0

    def when(self, epoch, person):
        return format_datetime(datetime.datetime.fromtimestamp(epoch, person.tz))

    def message_id(self, kind, domain):
        self.count += 1
        return "<%s.%05d@%s>" % (kind, self.count, domain)

    def new(self, sender, to, subject, epoch, kind):
        m = EmailMessage(policy=SMTP)
        m["From"] = sender.header()
        m["To"] = to.header() if isinstance(to, Person) else to
        m["Subject"] = subject
        m["Date"] = self.when(epoch, sender)
        m["Message-ID"] = self.message_id(kind, sender.address.split("@")[1])
        return m

    def add(self, folder, epoch, flags, message):
        self.items.append((folder, epoch, "".join(sorted(set(flags))), message))

    def incoming_flags(self, epoch, unread_recent=0.6, unread_old=0.04, flagged=0.04):
        age = self.now - epoch
        unread = unread_recent if age < 3 * DAY else 0.2 if age < 14 * DAY else unread_old
        flags = "" if self.rng.random() < unread else "S"
        if self.rng.random() < flagged:
            flags += "F"
        return flags

    # Conversations: messages go back and forth, each answering the one before.
    def conversations(self, count):
        for n in range(count):
            person = self.rng.choice(PEOPLE)
            subject, opening = self.rng.choice(TOPICS[person.lang])
            others = [p for p in PEOPLE if p is not person and p.lang == person.lang]
            third = self.rng.choice(others) if others and self.rng.random() < 0.25 else None
            length = self.rng.choice([1, 2, 2, 3, 3, 4, 5, 6, 8])
            epoch = self.now - self.rng.randint(DAY // 4, SPAN)
            old = self.now - epoch > 30 * DAY
            folder = ("Archive/Projects" if old and self.rng.random() < 0.3
                      else "Trash" if self.rng.random() < 0.03 else "INBOX")
            sender = person if self.rng.random() < 0.75 else self.me
            previous = None
            references = []
            for i in range(length):
                if epoch > self.now:
                    break
                if sender is self.me:
                    to = person
                else:
                    to = self.me
                text = opening if i == 0 else self.rng.choice(REPLIES[person.lang])
                body = "%s\n\n%s\n%s\n" % (
                    ("Hi %s," % to.first) if person.lang == "en" else to.first + ",",
                    text, SIGN_OFF[person.lang] + "\n" + sender.first)
                if previous is not None:
                    quoted = previous[1].get_content().rstrip("\n").split("\n")
                    body += "\n%s\n%s\n" % (
                        WROTE[person.lang].format(date=previous[1]["Date"],
                                                  name=previous[0].name),
                        "\n".join("> " + line for line in quoted))
                m = self.new(sender, to, (REPLY_PREFIX[person.lang] if i else "") + subject,
                             epoch, "thread%d" % n)
                if third is not None:
                    m["Cc"] = third.header()
                if previous is not None:
                    m["In-Reply-To"] = previous[1]["Message-ID"]
                    m["References"] = " ".join(references[-10:])
                # Some Japanese mail comes in ISO-2022-JP, some Russian in KOI8-R, as older
                # programs still send it.
                if person.lang == "ja" and n % 3 == 0:
                    m.set_content(body, charset="iso-2022-jp", cte="7bit")
                elif person.lang == "ru" and n % 3 == 0:
                    m.set_content(body, charset="koi8-r", cte="quoted-printable")
                else:
                    m.set_content(body)
                if sender is self.me:
                    self.add("Sent", epoch, "S", m)
                    if previous is not None:
                        previous[2].append("R")
                    previous = (sender, m, [])
                else:
                    flags = list(self.incoming_flags(epoch))
                    previous = (sender, m, flags)
                    self.items.append((folder, epoch, flags, m))
                references.append(m["Message-ID"])
                sender = self.me if sender is not self.me else (
                    third if third is not None and self.rng.random() < 0.4 else person)
                epoch += self.rng.randint(600, 2 * DAY)

    def newsletters(self):
        for letter in NEWSLETTERS:
            sender = Person(letter.name, letter.address, letter.lang, 0)
            issue = 0
            epoch = self.now - SPAN + self.rng.randint(0, letter.every_days * DAY)
            while epoch < self.now:
                issue += 1
                m = self.new(sender, self.me, "%s — %s #%d" % (letter.name, letter.title, issue),
                             epoch, "news-" + letter.slug)
                token = "%s-%d" % (letter.slug, issue)
                m["List-Id"] = "%s <%s.list.example>" % (letter.name, letter.slug)
                m["List-Unsubscribe"] = ("<https://%s.invalid/unsubscribe?u=%s>, "
                                         "<mailto:leave-%s@lists.example.com>"
                                         % (letter.slug, token, token))
                m["List-Unsubscribe-Post"] = "List-Unsubscribe=One-Click"
                m["Precedence"] = "bulk"
                stories = self.rng.sample(TOPICS[letter.lang], min(3, len(TOPICS[letter.lang])))
                text = "%s\n\n" % letter.title + "\n\n".join(
                    "* %s\n  %s" % (s, body) for s, body in stories)
                text += "\n\nUnsubscribe: https://%s.invalid/unsubscribe?u=%s\n" % (
                    letter.slug, token)
                m.set_content(text)
                direction = ' dir="rtl"' if letter.lang in ("he", "ar") else ""
                html = ['<!DOCTYPE html><html lang="%s"%s><body style="font-family:sans-serif;'
                        'max-width:600px;margin:auto">' % (letter.lang, direction)]
                if letter.images:
                    html.append('<img src="https://cdn.%s.invalid/header.png" width="600" '
                                'height="120" alt="%s">' % (letter.slug, letter.name))
                html.append("<h1>%s</h1>" % letter.title)
                for k, (story, body) in enumerate(stories):
                    html.append("<h2>%s</h2><p>%s</p>" % (story, body))
                    if k < letter.images - 1:
                        html.append('<img src="https://cdn.%s.invalid/story-%d.jpg" '
                                    'width="280" alt="">' % (letter.slug, k))
                html.append('<p><a href="https://%s.invalid/read?i=%d">Read online</a> · '
                            '<a href="https://%s.invalid/unsubscribe?u=%s">Unsubscribe</a></p>'
                            % (letter.slug, issue, letter.slug, token))
                if letter.pixel:
                    html.append('<img src="https://t.%s.invalid/open/%s.gif" width="1" '
                                'height="1" alt="" style="display:none">' % (letter.slug, token))
                html.append("</body></html>")
                m.add_alternative("\n".join(html), subtype="html")
                folder = "Trash" if self.rng.random() < 0.05 else "INBOX"
                self.add(folder, epoch, self.incoming_flags(epoch, 0.8, 0.3, 0.01), m)
                epoch += letter.every_days * DAY + self.rng.randint(-3600, 3600)

    def notices(self, count):
        for n in range(count):
            name, address, subject, pdf_name = self.rng.choice(NOTICES)
            sender = Person(name, address, "en", 0)
            number = 1000 + self.rng.randint(0, 8999)
            epoch = self.now - self.rng.randint(3600, SPAN)
            m = self.new(sender, self.me, subject.format(n=number), epoch, "notice")
            m.set_content("Hello,\n\nthis is to confirm %s.\nReference: %d\nAmount: %d.%02d\n\n"
                          "Thank you,\n%s\n" % (subject.format(n=number).lower(), number,
                                               self.rng.randint(5, 400), self.rng.randint(0, 99),
                                               name))
            if pdf_name:
                pdf = make_pdf([name if name.isascii() else "Receipt", "Reference %d" % number,
                                "Date %s" % datetime.date.fromtimestamp(epoch).isoformat(),
                                "Thank you for your order."])
                m.add_attachment(pdf, maintype="application", subtype="pdf",
                                 filename=pdf_name.format(n=number))
            folder = "Archive/Receipts" if self.rng.random() < 0.5 else "INBOX"
            self.add(folder, epoch, self.incoming_flags(epoch, flagged=0.02), m)

    def photos(self, count):
        for n in range(count):
            person = self.rng.choice(PEOPLE)
            epoch = self.now - self.rng.randint(3600, SPAN)
            subjects = {"en": "Photos from the lake", "ru": "Фотографии с дачи",
                        "ja": "旅行の写真", "he": "תמונות מהטיול", "ar": "صور الرحلة"}
            m = self.new(person, self.me, subjects[person.lang], epoch, "photo")
            m.set_content("%s,\n\n%s\n\n%s\n" % (
                self.me.first, {"en": "A few pictures, as promised.",
                                "ru": "Несколько снимков, как обещала.",
                                "ja": "約束の写真を送ります。",
                                "he": "כמה תמונות, כמו שהבטחתי.",
                                "ar": "بعض الصور كما وعدت."}[person.lang], person.first))
            for k in range(1 + n % 2):
                m.add_attachment(make_png(96, 64, (n * 7 + k * 3) % 10 / 10), maintype="image",
                                 subtype="png", filename="photo-%02d-%d.png" % (n, k + 1))
            folder = "Archive/Travel" if self.rng.random() < 0.4 else "INBOX"
            self.add(folder, epoch, self.incoming_flags(epoch), m)

    def invitations(self, count):
        plans = [("Team planning", "Room 4B"), ("Book club", "Brightmoor Books café"),
                 ("Планёрка", "Переговорная 2"), ("定例ミーティング", "会議室A"),
                 ("ישיבת צוות", "חדר ישיבות"), ("اجتماع الفريق", "قاعة الاجتماعات")]
        for n in range(count):
            person = self.rng.choice(PEOPLE)
            summary, location = plans[n % len(plans)]
            epoch = self.now - self.rng.randint(3600, SPAN)
            start = datetime.datetime.fromtimestamp(
                epoch + self.rng.randint(1, 14) * DAY, person.tz).replace(
                    hour=10, minute=0, second=0, microsecond=0)
            m = self.new(person, self.me, "Invitation: %s @ %s" % (
                summary, start.strftime("%a %d %b %Y %H:%M")), epoch, "invite")
            text = "%s invites you to %s on %s at %s.\n" % (
                person.name, summary, start.strftime("%A %d %B %Y, %H:%M"), location)
            ics = make_invitation("invite-%d@demo.example" % n, person, self.me_address,
                                  summary, datetime.datetime.fromtimestamp(epoch, person.tz),
                                  start, 45, location)
            m.set_content(text)
            m.add_alternative(ics, subtype="calendar", params={"method": "REQUEST"})
            m.add_attachment(ics.encode("utf-8"), maintype="text", subtype="calendar",
                             filename="invite.ics", params={"method": "REQUEST"})
            self.add("INBOX", epoch, self.incoming_flags(epoch, flagged=0.3), m)

    def junk(self, count):
        for n in range(count):
            name, address, subject = self.rng.choice(SPAM)
            sender = Person(name, address, "en", -5)
            epoch = self.now - self.rng.randint(3600, SPAN)
            m = self.new(sender, self.me, subject, epoch, "junk")
            m.set_content("Click the link to claim: https://claim.%d.invalid/\n" % n)
            m.add_alternative('<html><body><img src="https://img.spam%d.invalid/banner.jpg">'
                              '<p><a href="https://claim.%d.invalid/">Claim now</a></p>'
                              '</body></html>' % (n % 7, n), subtype="html")
            self.add("Junk", epoch, "" if self.rng.random() < 0.5 else "S", m)

    def drafts(self, count):
        for n in range(count):
            person = self.rng.choice(PEOPLE)
            subject, _ = self.rng.choice(TOPICS[person.lang])
            epoch = self.now - self.rng.randint(600, 20 * DAY)
            m = self.new(self.me, person, subject, epoch, "draft")
            m.set_content("%s,\n\n(unfinished) I wanted to say that\n" % person.first)
            self.add("Drafts", epoch, "DS", m)

    def archive_notes(self, count):
        # A few messages in the archive folder itself, above its sub-folders.
        for n in range(count):
            person = self.rng.choice(PEOPLE)
            subject, opening = self.rng.choice(TOPICS[person.lang])
            epoch = self.now - self.rng.randint(30 * DAY, SPAN)
            m = self.new(person, self.me, subject, epoch, "archived")
            m.set_content("%s\n\n%s\n" % (opening, person.first))
            self.add("Archive", epoch, "S", m)


def write_maildir(home, items):
    folders = ["INBOX", "Sent", "Drafts", "Junk", "Trash", "Archive", "Archive/Projects",
               "Archive/Receipts", "Archive/Travel"]
    for folder in folders:
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(home, folder, sub), exist_ok=True)
    # Oldest first: the server numbers a folder's new files in the order of their names.
    items = sorted(items, key=lambda item: (item[1], item[0]))
    for seq, (folder, epoch, flags, message) in enumerate(items, 1):
        # Fixed boundaries, so that a seed writes the same bytes every time.
        for k, part in enumerate(message.walk()):
            if part.is_multipart():
                part.set_boundary("=_demo_%d_%d" % (seq, k))
        data = message.as_bytes(policy=SMTP)
        flags = "".join(sorted(set(flags)))
        name = "%d.M%06dP1.tervan-demo,S=%d:2,%s" % (epoch, seq, len(data), flags)
        path = os.path.join(home, folder, "cur", name)
        with open(path, "xb") as f:
            f.write(data)
        os.utime(path, (epoch, epoch))
    return len(items)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, help="the user's mail folder")
    parser.add_argument("--me", default="alice@example.test", help="the mailbox's own address")
    parser.add_argument("--seed", type=int, default=17)
    parser.add_argument("--now", type=int, default=None, help="the run date (seconds)")
    args = parser.parse_args()

    import time
    now = args.now if args.now is not None else int(time.time())
    box = Mailbox(random.Random(args.seed), now, args.me)
    box.conversations(420)
    box.newsletters()
    box.notices(260)
    box.photos(40)
    box.invitations(30)
    box.junk(60)
    box.drafts(8)
    box.archive_notes(40)
    # Incoming messages keep their flag lists open until the reply marks them answered.
    box.items = [(f, e, "".join(fl) if isinstance(fl, list) else fl, m)
                 for f, e, fl, m in box.items]
    if len(box.items) < 2000:
        sys.exit("only %d messages: the demo promises at least 2,000" % len(box.items))
    print("messages %d" % write_maildir(args.out, box.items))


if __name__ == "__main__":
    main()
