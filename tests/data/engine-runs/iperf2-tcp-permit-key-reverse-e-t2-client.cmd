side=client port=15526 cmd=iperf -c 127.0.0.1 -p 15526 -e -i 1 --permit-key=abcd1234 --reverse -t 2
exit=0
