side=client port=15690 cmd=iperf -c 127.0.0.1 -p 15690 -e -i 1 -P 2 -t 1
exit=0
